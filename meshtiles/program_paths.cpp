/*
 * Locates the toolchain relative to the running executable, found through /proc/self/exe. A
 * program is looked for first in that folder, then in its parent's per-program build folder. The
 * workflow and the viewer fall back to the source tree compiled in as MESHTILES_SOURCE_DIR.
 */
#include "meshtiles/program_paths.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The build-tree folder of each program (the top-level CMakeLists.txt's
// add_subdirectory names).
const char* BuildFolder(const std::string& name)
{
    if (name == "Quorlan") return "merger";
    // Prefix matches cover the variant names such as BrantleColor; any name not listed falls to
    // "tools".
    if (name.rfind("Brantle", 0) == 0) return "builder";
    if (name.rfind("Morvane", 0) == 0) return "indexer";
    if (name == "octprobe") return "probe";
    if (name == "plyconvert") return "converter";
    if (name == "plysplit") return "splitter";
    if (name == "octtiles" || name == "octjoin") return "tiles";
    return "tools";
}

bool Executable(const fs::path& p)
{
    std::error_code ec;
    // Both a regular file and executable by this user.
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// `p` relative to the current folder when it lies inside it.
std::string Shown(const fs::path& p)
{
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    if (ec) return p.string();
    const fs::path relative = p.lexically_relative(here);
    // A path outside the current folder, or the folder itself, stays as it was given.
    if (relative.empty() || *relative.begin() == "..") return p.string();
    return relative.string();
}

}  // namespace

std::string OwnFolder()
{
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    // When the link cannot be read, "." stands for the current folder.
    return ec ? std::string(".") : self.parent_path().string();
}

bool FindProgram(const std::string& name, std::string& path, std::string& why)
{
    const fs::path beside = fs::path(OwnFolder()) / name;
    // For example, own folder build/meshtiles gives build/tiles/octtiles.
    const fs::path built = fs::path(OwnFolder()).parent_path() / BuildFolder(name) / name;
    for (const fs::path& p : {beside, built}) {
        if (Executable(p)) {
            path = p.string();
            return true;
        }
    }
    why = "no program " + name + " beside meshtiles (" + beside.string() + ") nor in the build tree (" + built.string() + ")";
    return false;
}

std::string WorkflowFolder()
{
    const fs::path installed = fs::path(OwnFolder()).parent_path() / "share" / MESHTILES_PROJECT_NAME;
    for (const fs::path& p : {installed, fs::path(MESHTILES_SOURCE_DIR)}) {
        std::error_code ec;
        if (fs::is_regular_file(p / "workflow" / "Snakefile", ec)) return p.string();
    }
    return "";
}

std::string ViewCommand()
{
    const fs::path installed = fs::path(OwnFolder()) / "view";
    if (Executable(installed)) {
        // The name alone when the PATH leads to this very program.
        const char* path = std::getenv("PATH");
        std::string dirs = path ? path : "";
        // Walks the PATH entries split at ':' and skips empty ones. The first entry holding an
        // executable view decides: "view" alone when it is the installed one, else the full path.
        // start <= size() lets the last entry be read.
        for (std::size_t start = 0; start <= dirs.size();) {
            const std::size_t end = std::min(dirs.find(':', start), dirs.size());
            const fs::path candidate = fs::path(dirs.substr(start, end - start)) / "view";
            std::error_code ec;
            if (end > start && Executable(candidate)) return fs::equivalent(candidate, installed, ec) ? "view" : installed.string();
            start = end + 1;
        }
        return installed.string();
    }
    return Shown(fs::path(MESHTILES_SOURCE_DIR) / "tools" / "view.sh");
}
