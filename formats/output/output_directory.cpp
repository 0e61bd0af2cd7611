/*
 * Replaces an output directory as a whole: Begin checks the target and makes a temporary directory
 * beside it, named after the target and the process id, the caller fills Path(), and Commit moves
 * it into the target's place. The destructor removes the temporary unless Commit succeeded, so a
 * return at any point before Commit leaves nothing behind. Begin must come before Commit.
 */
#include "formats/output/output_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "shared/bounded_file.h"
#include "shared/run_leftovers.h"

namespace {

// The name of the first entry of `dir` that `own` does not accept, or of the
// first that is not a plain file; empty when every entry is the program's.
std::string ForeignEntry(const std::string& dir, bool (*own)(const std::string&))
{
    DIR* d = ::opendir(dir.c_str());
    // A directory that cannot be listed reports the entry ".", which counts as foreign and so
    // stops a run without force.
    if (!d) return ".";
    std::string found;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        // lstat does not follow links, so a symbolic link or a subdirectory counts as foreign even
        // when own accepts its name.
        if (::lstat((dir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !own(name)) {
            found = name;
            break;
        }
    }
    ::closedir(d);
    return found;
}

}  // namespace

OutputDirectory::~OutputDirectory()
{
    std::error_code ignored;
    if (!temp_.empty() && !committed_) std::filesystem::remove_all(temp_, ignored);
}

bool OutputDirectory::Begin(const std::string& target, const std::vector<std::string>& inputs, bool (*own)(const std::string&),
                            bool force, std::string& why)
{
    std::string name = target;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    target_ = name;
    const std::size_t slash = name.rfind('/');
    const std::string parent = slash == std::string::npos ? "" : name.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (base.empty() || base == "." || base == "..")
        return why = "the output directory " + name + " must be named by its own name, not " + name, false;
    struct stat st;
    if (::stat(name.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return why = name + " exists and is not a directory", false;
        const std::string real = RealPath(name);
        for (const std::string& input : inputs) {
            const std::string in = RealPath(input);
            // Prefix test on resolved paths: with target /a/out, an input /a/out/x.oct matches
            // "/a/out/" while /a/output.oct does not.
            if (!real.empty() && !in.empty() && in.compare(0, real.size() + 1, real + "/") == 0)
                return why = "the output directory " + name + " holds the input " + input +
                             ", which replacing it would delete; choose another directory", false;
        }
        const std::string foreign = ForeignEntry(name, own);
        if (!force && !foreign.empty())
            return why = "the output directory " + name + " holds " + foreign +
                         ", which octtiles did not write; choose a new or empty directory, or add --force to replace it and all it holds",
                   false;
    }
    // For target out the temporary is .out.partial-<pid>, hidden and beside the target, so the
    // final rename stays within one file system.
    const std::string prefix = "." + base + ".partial-";
    RemoveLeftovers(parent, prefix);
    const std::string temp = parent + prefix + std::to_string(::getpid());
    std::error_code ignored;
    std::filesystem::remove_all(temp, ignored);  // a killed run's, whose process id this run now has
    if (::mkdir(temp.c_str(), 0777) != 0) {
        why = "the directory " + temp + " cannot be created";
        return false;
    }
    temp_ = temp;
    return true;
}

bool OutputDirectory::Commit(std::string& why)
{
    struct stat st;
    if (::stat(target_.c_str(), &st) == 0) {
        // Both names stay valid throughout: the old tileset is removed only
        // after the new one has taken its name.
        if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) != 0) {
            why = "the directory " + target_ + " cannot be replaced";
            return false;
        }
        committed_ = true;
        std::error_code ignored;
        std::filesystem::remove_all(temp_, ignored);
        return true;
    }
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        why = "the directory " + temp_ + " cannot be renamed to " + target_;
        return false;
    }
    committed_ = true;
    return true;
}
