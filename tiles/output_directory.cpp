#include "tiles/output_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

OutputDirectory::~OutputDirectory()
{
    std::error_code ignored;
    if (!temp_.empty() && !committed_) std::filesystem::remove_all(temp_, ignored);
}

bool OutputDirectory::Begin(const std::string& target, std::string& why)
{
    std::string name = target;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    target_ = name;
    struct stat st;
    if (::stat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        why = name + " exists and is not a directory";
        return false;
    }
    const std::size_t slash = name.rfind('/');
    const std::string parent = slash == std::string::npos ? "" : name.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    const std::string temp = parent + "." + base + ".partial-" + std::to_string(::getpid());
    std::error_code ignored;
    std::filesystem::remove_all(temp, ignored);  // a leftover of a killed run with the same process id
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
