#include "shared/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "shared/file_io.h"

std::string RealPath(const std::string& path)
{
    char* real = ::realpath(path.empty() ? "." : path.c_str(), nullptr);
    if (!real) return {};
    std::string out = real;
    std::free(real);
    return out;
}

std::string RealFolder(const std::string& path)
{
    const std::string out = RealPath(path);
    struct stat st;
    if (out.empty() || ::stat(out.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    return out;
}

namespace {

// Opens `path` with `flags` added and reads it as ReadRegularFile does.
bool ReadOpened(const std::string& path, int flags, std::size_t limit, std::vector<std::uint8_t>& bytes, std::string& why)
{
    // Non-blocking, so that opening a FIFO returns at once; the type is
    // checked on the open file, not on the name, which could change between.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags);
    if (fd < 0) return why = "cannot be opened", false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok) {
        why = "cannot be opened";
    } else if (!S_ISREG(st.st_mode)) {
        why = "is not a regular file";
        ok = false;
    } else if (static_cast<std::uint64_t>(st.st_size) > limit) {
        why = "is larger than " + std::to_string(limit) + " bytes";
        ok = false;
    } else {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        // A file that shrank while being read is a failed read.
        ok = ReadExactly(fd, bytes.data(), bytes.size());
        if (!ok) why = "cannot be read";
    }
    ::close(fd);
    if (!ok) bytes.clear();
    return ok;
}

}  // namespace

bool ReadRegularFile(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes, std::string& why)
{
    bytes.clear();
    if (path.empty()) return why = "cannot be opened", false;
    return ReadOpened(path, 0, limit, bytes, why);
}

bool ReadFileWithin(const std::string& folder, const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes,
                    std::string& why)
{
    bytes.clear();
    const std::string real = RealPath(path);
    if (path.empty() || real.empty()) return why = "cannot be opened", false;
    const std::string prefix = folder == "/" ? folder : folder + "/";
    if (real == folder) return why = "is not a regular file", false;
    if (real.compare(0, prefix.size(), prefix) != 0) return why = "lies outside the tileset's folder", false;
    return ReadOpened(real, O_NOFOLLOW, limit, bytes, why);
}
