/*
 * Implements the conversions declared in ply_convert.h, loading and storing each value with memcpy
 * so that no alignment is needed. Integers pass through a 64-bit value, and reals through float or
 * double. ConvertPlyValues makes one bulk copy when no value changes and calls ConvertPlyValue for
 * each value otherwise. PlyValueAsInt relies on a real source leaving its target untouched.
 */
#include "formats/ply/ply_convert.h"

namespace {

template <typename T>
T Load(const void* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
void Store(void* p, T v)
{
    std::memcpy(p, &v, sizeof v);
}

// Integers are widened to 64 bits first; every 32-bit value of either
// signedness fits, so narrowing afterwards keeps the right low-order bytes.
std::int64_t LoadInteger(const void* p, PlyType t)
{
    // Reals give 0 here, but ConvertPlyValue calls this only for an integer source.
    switch (t) {
    case PlyType::Char: return Load<std::int8_t>(p);
    case PlyType::Short: return Load<std::int16_t>(p);
    case PlyType::Int: return Load<std::int32_t>(p);
    case PlyType::UChar: return Load<std::uint8_t>(p);
    case PlyType::UShort: return Load<std::uint16_t>(p);
    case PlyType::UInt: return Load<std::uint32_t>(p);
    default: return 0;
    }
}

void StoreInteger(void* p, PlyType t, std::int64_t v)
{
    // Casting to the unsigned type of the target's width keeps the low-order bytes: Int -1 stored
    // as UChar becomes 255, and UShort 65535 stored as Short reads back as -1.
    switch (t) {
    case PlyType::Char:
    case PlyType::UChar: Store(p, static_cast<std::uint8_t>(v)); break;
    case PlyType::Short:
    case PlyType::UShort: Store(p, static_cast<std::uint16_t>(v)); break;
    case PlyType::Int:
    case PlyType::UInt: Store(p, static_cast<std::uint32_t>(v)); break;
    case PlyType::Float: Store(p, static_cast<float>(v)); break;
    case PlyType::Double: Store(p, static_cast<double>(v)); break;
    default: break;
    }
}

}  // namespace

void ConvertPlyValue(const void* src, PlyType from, void* dst, PlyType to)
{
    if (from == to) {
        // A plain copy keeps every bit, NaN payloads included.
        std::memcpy(dst, src, static_cast<std::size_t>(PlyTypeSize(from)));
        return;
    }
    if (!IsPlyRealType(from)) {
        StoreInteger(dst, to, LoadInteger(src, from));
        return;
    }
    // Here the source is a real of the other width from the target; an integer target matches
    // neither branch and is not written.
    if (to == PlyType::Float)
        Store(dst, static_cast<float>(Load<double>(src)));
    else if (to == PlyType::Double)
        Store(dst, static_cast<double>(Load<float>(src)));
}

void ConvertPlyValues(const unsigned char* src, PlyType from, bool reverse, unsigned char* dst,
                      PlyType to, std::size_t n)
{
    const std::int32_t fromSize = PlyTypeSize(from), toSize = PlyTypeSize(to);
    if (from == to && (!reverse || fromSize == 1)) {
        std::memcpy(dst, src, n * static_cast<std::size_t>(fromSize));
        return;
    }
    if (IsPlyRealType(from) && !IsPlyRealType(to)) return;
    // Same type in the other byte order: one bulk copy, then each value is reversed in place.
    if (from == to) {
        std::memcpy(dst, src, n * static_cast<std::size_t>(fromSize));
        for (std::size_t i = 0; i < n; ++i) ReversePlyBytes(dst + i * fromSize, fromSize);
        return;
    }
    unsigned char value[8];
    for (std::size_t i = 0; i < n; ++i) {
        std::memcpy(value, src + i * fromSize, static_cast<std::size_t>(fromSize));
        if (reverse) ReversePlyBytes(value, fromSize);
        ConvertPlyValue(value, from, dst + i * toSize, to);
    }
}

std::int32_t PlyValueAsInt(const void* src, PlyType from, std::int32_t fallback)
{
    // v starts as fallback, which a real source leaves in place.
    std::int32_t v = fallback;
    ConvertPlyValue(src, from, &v, PlyType::Int);
    return v;
}
