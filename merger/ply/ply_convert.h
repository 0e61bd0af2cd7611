// Conversion of PLY values between the scalar types, in the machine's byte
// order. Integers convert by two's complement (narrower targets keep the
// low-order bytes, wider ones extend by the source's signedness), integers to
// reals by value, reals to reals by value with rounding; a real never becomes
// an integer: the target is left as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "merger/ply/ply_types.h"

// Reverses the bytes of a 2-, 4- or 8-byte value in place.
inline void ReversePlyBytes(unsigned char* p, std::int32_t size)
{
    for (std::int32_t i = 0, j = size - 1; i < j; ++i, --j) {
        const unsigned char t = p[i];
        p[i] = p[j];
        p[j] = t;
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
