// Writes PLY element data into one growing memory buffer, in ascii (values
// separated by blanks, one instance per line) or binary of either byte
// order. The caller empties the buffer to the file between instances.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "formats/ply/ply_convert.h"
#include "formats/ply/ply_types.h"

class ValueWriter {
public:
    explicit ValueWriter(PlyFormat format);

    // An integer of one of the six integer types; the caller makes sure it fits.
    void Integer(PlyType type, std::int64_t v)
    {
        if (ascii_) return AsciiInteger(v);
        unsigned char* p = Room(8);
        const std::int32_t size = PlyTypeSize(type);
        if (size == 1) {
            *p = static_cast<unsigned char>(v);
        } else if (size == 2) {
            const std::uint16_t u = static_cast<std::uint16_t>(v);
            std::memcpy(p, &u, 2);
        } else {
            const std::uint32_t u = static_cast<std::uint32_t>(v);
            std::memcpy(p, &u, 4);
        }
        if (reverse_) ReversePlyBytes(p, size);
        used_ += static_cast<std::size_t>(size);
    }

    // A value of float (rounded to it) or double.
    void Real(PlyType type, double v)
    {
        if (ascii_) return AsciiReal(type, v);
        unsigned char* p = Room(8);
        std::int32_t size = 8;
        if (type == PlyType::Float) {
            const float f = static_cast<float>(v);
            std::memcpy(p, &f, 4);
            size = 4;
        } else {
            std::memcpy(p, &v, 8);
        }
        if (reverse_) ReversePlyBytes(p, size);
        used_ += static_cast<std::size_t>(size);
    }

    // n ints, back to back.
    void Ints(const std::int32_t* v, std::size_t n)
    {
        if (n == 0) return;  // an empty list's data may be null
        if (ascii_ || reverse_) {
            for (std::size_t k = 0; k < n; ++k) Integer(PlyType::Int, v[k]);
            return;
        }
        std::memcpy(Room(4 * n), v, 4 * n);
        used_ += 4 * n;
    }

    // Ends an instance: a line end in ascii, nothing in binary.
    void EndRecord();
    void Append(const unsigned char* bytes, std::size_t n);

    const unsigned char* Data() const { return buffer_.data(); }
    std::size_t Size() const { return used_; }
    // Drops everything from byte n on.
    void Truncate(std::size_t n) { used_ = n < used_ ? n : used_; }

private:
    unsigned char* Room(std::size_t n)
    {
        if (buffer_.size() - used_ < n) Grow(n);
        return buffer_.data() + used_;
    }
    void Grow(std::size_t n);
    void AsciiInteger(std::int64_t v);
    void AsciiReal(PlyType type, double v);

    std::vector<unsigned char> buffer_;
    std::size_t used_ = 0;
    bool ascii_ = false;
    bool reverse_ = false;
};
