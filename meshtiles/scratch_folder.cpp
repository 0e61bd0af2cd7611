/*
 * Makes, empties out and removes the run's scratch folder. Create builds a name pattern beside the
 * absolute output path and lets mkdtemp make a fresh folder, which it keeps in path_. MoveOut
 * renames paths from it without replacing anything, and Remove deletes the whole tree and clears
 * path_. Remove does nothing before a successful Create or after a successful Remove.
 */
#include "meshtiles/scratch_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

bool ScratchFolder::Create(const std::string& outdir, std::string& why)
{
    // Absolute: the programs run inside it.
    const fs::path out = fs::absolute(outdir).lexically_normal();
    // Example: outdir "out" run from /home/u gives the pattern /home/u/.out.meshtiles-XXXXXX.
    const fs::path parent = out.has_parent_path() ? out.parent_path() : fs::path(".");
    std::string hidden(1, '.');
    hidden += out.filename().string();
    hidden += ".meshtiles-XXXXXX";
    const std::string pattern = (parent / hidden).string();
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable buffer that ends in a NUL.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (::mkdtemp(name.data()) == nullptr) {
        why = "cannot make a scratch folder in " + parent.string() + ": " + std::strerror(errno);
        return false;
    }
    path_ = name.data();
    return true;
}

bool ScratchFolder::MoveOut(const std::string& inside, const std::string& target, std::string& why) const
{
    // RENAME_NOREPLACE makes the kernel refuse with EEXIST when target exists, so checking and
    // renaming happen as one step.
    if (::renameat2(AT_FDCWD, inside.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
    why = errno == EEXIST ? target + " appeared while meshtiles ran; it was left as it is"
                          : "cannot rename " + inside + " to " + target + ": " + std::strerror(errno);
    return false;
}

bool ScratchFolder::Remove(std::string& why)
{
    if (path_.empty()) return true;
    std::error_code ec;
    fs::remove_all(path_, ec);
    if (ec) {
        why = "cannot remove " + path_ + ": " + ec.message();
        return false;
    }
    // path_ is cleared only on success, so a failed Remove can be called again.
    path_.clear();
    return true;
}
