/*
 * Writes one file under a unique temporary name and renames it over the final name on Commit;
 * Discard, also run by the destructor and by each new Create, closes and unlinks whatever was not
 * committed.
 */
#include "formats/output/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "shared/file_io.h"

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
