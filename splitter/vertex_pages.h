// Vertex records of a binary PLY file, read through a fixed number of pages.
// A mesh's faces mostly name vertices stored near one another, so a few
// pages serve nearly every lookup, and memory stays at the pages' size
// whatever the vertex count (mapping the file would hold every page touched).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class VertexPages {
public:
    // The `count` records of `record` bytes from byte `start` of `fd` (which
    // stays the caller's), through pages of about 64 KiB that take at most
    // `budgetBytes` together.
    void Open(int fd, std::int64_t start, std::int64_t count, std::size_t record, std::size_t budgetBytes);

    // The record of vertex v (0 <= v < count), valid until the next call;
    // null when the file cannot be read there.
    const unsigned char* Record(std::int64_t v)
    {
        const std::size_t page = static_cast<std::size_t>(v / perPage_);
        std::int32_t slot = slotOf_[page];
        if (slot < 0 && (slot = Load(page)) < 0) return nullptr;
        used_[static_cast<std::size_t>(slot)] = 1;
        return data_.data() + static_cast<std::size_t>(slot) * pageBytes_ +
               static_cast<std::size_t>(v - static_cast<std::int64_t>(page) * perPage_) * record_;
    }

private:
    std::int32_t Load(std::size_t page);

    int fd_ = -1;
    std::int64_t start_ = 0, count_ = 0, perPage_ = 1;
    std::size_t record_ = 0, pageBytes_ = 0;
    std::vector<std::int32_t> slotOf_;   //!< per page: the slot holding it, or -1
    std::vector<std::int64_t> pageIn_;   //!< per slot: the page it holds, or -1
    std::vector<std::uint8_t> used_;     //!< per slot: looked at since the hand last passed
    std::vector<unsigned char> data_;
    std::size_t hand_ = 0;
};
