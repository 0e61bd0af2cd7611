// Conversion of PLY values between the scalar types, in the machine's byte
// order. Integers convert by two's complement (narrower targets keep the
// low-order bytes, wider ones extend by the source's signedness), integers to
// reals by value, reals to reals by value with rounding; a real never becomes
// an integer: the target is left as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "formats/ply/ply_types.h"

// Reverses the bytes of a 2-, 4- or 8-byte value in place (the shifts
// compile to one byte-swap instruction).
inline void ReversePlyBytes(unsigned char* p, std::int32_t size)
{
    if (size == 2) {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        v = static_cast<std::uint16_t>(v << 8 | v >> 8);
        std::memcpy(p, &v, 2);
    } else if (size == 4) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        v = (v << 24) | ((v << 8) & 0x00FF0000u) | ((v >> 8) & 0x0000FF00u) | (v >> 24);
        std::memcpy(p, &v, 4);
    } else if (size == 8) {
        std::uint64_t v;
        std::memcpy(&v, p, 8);
        v = ((v & 0x00000000FFFFFFFFull) << 32) | ((v & 0xFFFFFFFF00000000ull) >> 32);
        v = ((v & 0x0000FFFF0000FFFFull) << 16) | ((v & 0xFFFF0000FFFF0000ull) >> 16);
        v = ((v & 0x00FF00FF00FF00FFull) << 8) | ((v & 0xFF00FF00FF00FF00ull) >> 8);
        std::memcpy(p, &v, 8);
    }
}

// Converts one value of type `from` at src into type `to` at dst. Neither
// pointer needs any alignment. Both types must be one of the eight.
void ConvertPlyValue(const void* src, PlyType from, void* dst, PlyType to);

// Converts n values packed back to back; `reverse` first brings each source
// value from the other byte order.
void ConvertPlyValues(const unsigned char* src, PlyType from, bool reverse, unsigned char* dst,
                      PlyType to, std::size_t n);

// The value as a 32-bit int, the way a list count is taken; `fallback` when
// the type is a real, which never converts to an integer.
std::int32_t PlyValueAsInt(const void* src, PlyType from, std::int32_t fallback);
