// The raw triangle file: a 28-byte header (triangle count, bounding box) and
// the records, back to back, little-endian, no magic number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "shared/box3.h"

struct RawFileHeader {
    std::int32_t count;  //!< number of records that follow
    Box3 box;            //!< holds every vertex of every record, bounds included
};
static_assert(sizeof(RawFileHeader) == 28);

// Writes a raw triangle file in one fixed protocol: a provisional header
// (count 0, empty box) at once, the records in order, then the final header
// over the provisional one. Every failure is sticky and reported by the result
// of Append / Finish; nothing is printed.
class RawTriangleWriter {
public:
    RawTriangleWriter() = default;
    RawTriangleWriter(const RawTriangleWriter&) = delete;
    RawTriangleWriter& operator=(const RawTriangleWriter&) = delete;
    ~RawTriangleWriter();

    // Creates or truncates the file and queues the provisional header.
    bool Create(const char* path);
    // Appends one record of `size` bytes; false once any write has failed.
    bool Append(const void* record, std::size_t size);
    // Room for the next record of `size` bytes (at most 64 KiB), to be filled
    // in place; null once any write has failed.
    unsigned char* Reserve(std::size_t size)
    {
        if (failed_ || (used_ + size > buffer_.size() && !Flush())) return nullptr;
        unsigned char* p = buffer_.data() + used_;
        used_ += size;
        return p;
    }
    // Writes the final count and box at offset 0 and closes the file.
    bool Finish(std::int32_t count, const Box3& box);
    bool Failed() const { return failed_; }

private:
    bool Flush();

    int fd_ = -1;
    bool failed_ = false;
    std::vector<unsigned char> buffer_;
    std::size_t used_ = 0;
};

// BadHeader: the file is shorter than its header, or the header counts fewer
// than 0 records (no writer makes such a file; reading it as empty would lose
// whatever records it holds).
enum class RawOpenResult { Ok, CannotOpen, BadHeader };

// Reads a raw triangle file front to back in large chunks.
class RawTriangleReader {
public:
    RawTriangleReader() = default;
    RawTriangleReader(const RawTriangleReader&) = delete;
    RawTriangleReader& operator=(const RawTriangleReader&) = delete;
    ~RawTriangleReader() { Close(); }

    // Opens the file and reads its header.
    RawOpenResult Open(const char* path);
    const RawFileHeader& Header() const { return header_; }
    // Reads up to n whole records of recordSize bytes into dst and returns how
    // many arrived; fewer than n means the file ended (a short file).
    std::int32_t Read(void* dst, std::int32_t n, std::size_t recordSize);
    void Close();

private:
    int fd_ = -1;
    RawFileHeader header_{};
};
