/*
 * Implements PlyInput over a POSIX descriptor. FillSlow is the only place that reads: it moves the
 * unread bytes to the front of the buffer and reads until n bytes are there or read() stops. Skip,
 * ReadLine and Seek move pos_ through that window. bufferOffset_ keeps the file offset of
 * buffer_[0], so BytesLeft can work from the size taken in Open.
 */
#include "formats/ply/ply_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

bool PlyInput::Open(const char* path)
{
    Close();
    fd_ = ::open(path, O_RDONLY);
    if (fd_ < 0) return false;
    struct stat st;
    // size_ stays -1 for pipes, devices or a failed fstat, and the buffer then starts at
    // BlockBytes.
    if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = st.st_size;
    // No larger than the file: small files are opened by the thousand.
    buffer_.resize(size_ >= 0 ? std::min<std::size_t>(BlockBytes, static_cast<std::size_t>(size_) + 1) : BlockBytes);
    return true;
}

void PlyInput::Close()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ended_ = false;
    size_ = -1;
    bufferOffset_ = 0;
    pos_ = end_ = 0;
    buffer_.clear();
    buffer_.shrink_to_fit();
}

bool PlyInput::FillSlow(std::size_t n)
{
    if (pos_ > 0) {
        // bufferOffset_ advances by the bytes dropped, so buffer_[0] still maps to the right file
        // offset.
        std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
        bufferOffset_ += static_cast<std::int64_t>(pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    while (end_ < n && !ended_ && fd_ >= 0) {
        // The buffer grows only once it is full of data that did arrive, doubling, and to at least
        // BlockBytes.
        if (end_ == buffer_.size()) buffer_.resize(std::max(buffer_.size() * 2, BlockBytes));
        const ssize_t got = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        if (got < 0 && errno == EINTR) continue;
        // End of file and any error other than EINTR both set ended_, and no later fill reads
        // again until Seek clears it.
        if (got <= 0) {
            ended_ = true;
            break;
        }
        end_ += static_cast<std::size_t>(got);
    }
    return end_ >= n;
}

bool PlyInput::Skip(std::uint64_t n)
{
    while (n > 0) {
        if (end_ == pos_ && !FillSlow(1)) return false;
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, end_ - pos_));
        pos_ += step;
        n -= step;
    }
    return true;
}

bool PlyInput::ReadLine(std::string& line, bool keep)
{
    line.clear();
    bool any = false;
    for (;;) {
        // A last line without '\n' still counts: any is true once a byte was taken.
        if (end_ == pos_ && !FillSlow(1)) return any;
        any = true;
        const unsigned char* begin = buffer_.data() + pos_;
        const void* nl = std::memchr(begin, '\n', end_ - pos_);
        const std::size_t take =
            nl ? static_cast<std::size_t>(static_cast<const unsigned char*>(nl) - begin) + 1 : end_ - pos_;
        if (keep) line.append(reinterpret_cast<const char*>(begin), take);
        pos_ += take;
        if (nl) return true;
    }
}

bool PlyInput::Seek(std::int64_t offset)
{
    // Only a regular file (size_ known) can seek; the buffered bytes are dropped but the buffer
    // keeps its size.
    if (fd_ < 0 || size_ < 0 || offset < 0 || ::lseek(fd_, offset, SEEK_SET) != offset) return false;
    ended_ = false;
    bufferOffset_ = offset;
    pos_ = end_ = 0;
    return true;
}

std::int64_t PlyInput::BytesLeft() const
{
    if (size_ < 0) return -1;
    // Clamped so that a position past the end, as after a Seek beyond the size, gives 0.
    return std::max<std::int64_t>(0, size_ - bufferOffset_ - static_cast<std::int64_t>(pos_));
}
