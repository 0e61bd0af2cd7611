#include "shared/raw_triangle_file.h"

#include "shared/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr std::size_t WriteBufferBytes = 1 << 20;

}  // namespace

RawTriangleWriter::~RawTriangleWriter()
{
    if (fd_ >= 0) ::close(fd_);
}

bool RawTriangleWriter::Create(const char* path)
{
    fd_ = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd_ < 0) {
        failed_ = true;
        return false;
    }
    buffer_.resize(WriteBufferBytes);
    used_ = 0;
    const RawFileHeader provisional{0, Box3{}};
    return Append(&provisional, sizeof provisional);
}

bool RawTriangleWriter::Append(const void* record, std::size_t size)
{
    unsigned char* p = Reserve(size);
    if (p) std::memcpy(p, record, size);
    return p != nullptr;
}

bool RawTriangleWriter::Flush()
{
    if (!failed_ && used_ > 0 && !WriteFull(fd_, buffer_.data(), used_)) failed_ = true;
    used_ = 0;
    return !failed_;
}

bool RawTriangleWriter::Finish(std::int32_t count, const Box3& box)
{
    if (fd_ < 0) return false;
    Flush();
    const RawFileHeader final_{count, box};
    if (!failed_ && (::lseek(fd_, 0, SEEK_SET) != 0 || !WriteFull(fd_, &final_, sizeof final_))) failed_ = true;
    if (::close(fd_) != 0) failed_ = true;
    fd_ = -1;
    return !failed_;
}

RawOpenResult RawTriangleReader::Open(const char* path)
{
    Close();
    fd_ = ::open(path, O_RDONLY);
    if (fd_ < 0) return RawOpenResult::CannotOpen;
    if (ReadFull(fd_, &header_, sizeof header_) != sizeof header_ || header_.count < 0) return RawOpenResult::BadHeader;
    return RawOpenResult::Ok;
}

std::int32_t RawTriangleReader::Read(void* dst, std::int32_t n, std::size_t recordSize)
{
    if (fd_ < 0 || n <= 0) return 0;
    const std::size_t got = ReadFull(fd_, dst, static_cast<std::size_t>(n) * recordSize);
    return static_cast<std::int32_t>(got / recordSize);
}

void RawTriangleReader::Close()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}
