/*
 * Gathers the helpers that let only complete results take their final names: removing temporaries
 * left by dead processes, making uniquely named scratch directories, writing single files under a
 * temporary name, committing sets of such files, and replacing a whole directory. Temporaries
 * carry the creating process id, so a later run can tell whether their owner still lives.
 */
#include "formats/output/safe_output.h"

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
#include "shared/file_io.h"

void RemoveLeftovers(const std::string& parent, const std::string& prefix)
{
    DIR* d = ::opendir(parent.empty() ? "." : parent.c_str());
    if (!d) return;
    std::vector<std::string> dead;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        // Only names of the form prefix<pid> or prefix<pid>-<n> qualify, and the first character
        // after the prefix must be a digit.
        if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size()) continue;
        if (name[prefix.size()] < '0' || name[prefix.size()] > '9') continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
        // For .out.partial-123-4 the first strtol reads 123, the second skips past 4, and end then
        // sits on the terminator, so the name qualifies.
        if (*end == '-' && end[1] >= '0' && end[1] <= '9') std::strtol(end + 1, &end, 10);  // a run's Nth name
        if (*end != 0 || pid <= 0 || pid == ::getpid()) continue;
        // Signal 0 only probes; ESRCH means there is no such process, while EPERM means it lives
        // under another user, so its temporaries are kept.
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) dead.push_back(parent + name);
    }
    ::closedir(d);
    // Removal waits until after closedir, so the directory is not changed while it is being read.
    for (const std::string& path : dead) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
}

bool MakeUniqueDirectory(const std::string& prefix, std::string& path, std::string& why)
{
    std::error_code ec;
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = prefix + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        // create_directory returns false without an error when the name exists, so only that case
        // tries the next attempt number.
        if (std::filesystem::create_directory(path, ec)) return true;
        if (ec) break;
    }
    // After 100 existing names ec is still clear, so a file-exists error is reported instead.
    if (!ec) ec = std::make_error_code(std::errc::file_exists);
    why = path + ": cannot be made (" + ec.message() + ")";
    return false;
}

bool OutputFile::Create(const std::string& path)
{
    Discard();
    final_ = path;
    // Exclusive creation: a name that some other run is using is never taken over.
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary_ = path + ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd_ >= 0) return true;
        if (errno != EEXIST) break;
    }
    temporary_.clear();
    return false;
}

bool OutputFile::Write(const void* data, std::size_t n) { return WriteFull(fd_, data, n); }

bool OutputFile::WriteAt(std::int64_t offset, const void* data, std::size_t n)
{
    return PWriteFull(fd_, data, n, static_cast<off_t>(offset));
}

bool OutputFile::Commit()
{
    if (fd_ < 0) return false;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    // When close fails the data may not have reached the disk, so the file is not renamed; either
    // failure removes the temporary.
    if (!closed || std::rename(temporary_.c_str(), final_.c_str()) != 0) {
        Discard();
        return false;
    }
    temporary_.clear();
    return true;
}

void OutputFile::Discard()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

OutputFile* OutputFileSet::Add(const std::string& path)
{
    files_.push_back(std::make_unique<OutputFile>());
    // The OutputFile stays in the set even when Create fails, and the caller gets null.
    return files_.back()->Create(path) ? files_.back().get() : nullptr;
}

bool OutputFileSet::Commit(std::string& why)
{
    // Files are committed in order and the loop stops at the first failure, so earlier files keep
    // their final names while the rest stay uncommitted.
    for (const auto& f : files_)
        if (!f->Commit()) return why = f->FinalName() + ": cannot be renamed into place", false;
    return true;
}

bool WriteFileWhole(const std::string& path, const void* data, std::size_t n, std::string& why)
{
    OutputFile f;
    // A failed write leaves f uncommitted, so its destructor removes the temporary.
    if (!f.Create(path) || !f.Write(data, n)) return why = path + ": cannot be written", false;
    if (!f.Commit()) return why = path + ": cannot be renamed into place", false;
    return true;
}

namespace {

// The name of the first entry of `dir` that `own` does not accept, or of the
// first that is not a plain file; empty when every entry is the program's.
std::string ForeignEntry(const std::string& dir, bool (*own)(const std::string&))
{
    DIR* d = ::opendir(dir.c_str());
    // An unreadable directory yields ".", so it is treated as holding a foreign entry.
    if (!d) return ".";
    std::string found;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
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
    // A target that reduces to ".", ".." or "/" has no name of its own to build the temporary from
    // and is refused.
    if (base.empty() || base == "." || base == "..")
        return why = "the output directory " + name + " must be named by its own name, not " + name, false;
    struct stat st;
    if (::stat(name.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return why = name + " exists and is not a directory", false;
        const std::string real = RealPath(name);
        for (const std::string& input : inputs) {
            const std::string in = RealPath(input);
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
        // After the exchange temp_ names the old target, so this deletes the previous tileset.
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
