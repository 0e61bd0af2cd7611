/*
 * Reads PLY values through PlyInput's buffer. Ascii numbers are scanned in a window of text that
 * doubles until the scanner can decide, and integers are parsed again in full to catch values the
 * type cannot hold. Binary values are copied out and byte-swapped when reverse_ is set.
 * ReadIndices turns a list into 32-bit ints and stops at the first index above 2147483647.
 * CouldHoldSlow bounds a list count by the bytes left, and DataLeft looks for anything after the
 * last element.
 */
#include "formats/ply/value_reader.h"

#include <bit>
#include <charconv>

#include "formats/ply/ascii_number.h"

namespace {

// False for float, double and None, so a non-integer type is never in range.
bool InRange(PlyType type, std::int64_t v)
{
    switch (type) {
    case PlyType::Char: return v >= INT8_MIN && v <= INT8_MAX;
    case PlyType::UChar: return v >= 0 && v <= UINT8_MAX;
    case PlyType::Short: return v >= INT16_MIN && v <= INT16_MAX;
    case PlyType::UShort: return v >= 0 && v <= UINT16_MAX;
    case PlyType::Int: return v >= INT32_MIN && v <= INT32_MAX;
    case PlyType::UInt: return v >= 0 && v <= UINT32_MAX;
    default: return false;
    }
}

}  // namespace

ValueReader::ValueReader(PlyInput& in, PlyFormat format) : in_(in)
{
    ascii_ = format == PlyFormat::Ascii;
    const bool littleMachine = std::endian::native == std::endian::little;
    // On a little-endian machine a big-endian file sets reverse_; ascii input never does.
    reverse_ = !ascii_ && (format == PlyFormat::BinaryLittleEndian) != littleMachine;
}

ValueRead ValueReader::ReadAscii(PlyType type, PlyValue* v)
{
    // A false result from SkipAsciiBlanks ends the read as End before any scan.
    if (!SkipAsciiBlanks(in_)) return ValueRead::End;
    // Numbers are short; a longer one is scanned again with more text.
    for (std::size_t window = 64;; window *= 2) {
        // final is set when the file cannot supply the whole window, so more text cannot arrive.
        const bool final = !in_.Fill(window);
        const unsigned char* p = in_.Data();
        const unsigned char* end = p + in_.Available();
        std::size_t used = 0;
        if (IsPlyRealType(type)) {
            float f = 0.0f;
            const bool single = type == PlyType::Float;
            // A float is scanned into f and widened afterwards; a double goes straight into
            // v->real.
            const AsciiScanResult r = ScanAsciiReal(p, end, final, single, single ? static_cast<void*>(&f) : &v->real, &used);
            if (r == AsciiScanNeedMore) continue;
            // The used bytes are consumed even when the text is not a number.
            in_.Advance(used);
            if (r != AsciiScanOk) return ValueRead::NotNumber;
            if (single) v->real = f;
            return ValueRead::Ok;
        }
        std::uint32_t bits = 0;
        const AsciiScanResult r = ScanAsciiInteger(p, end, final, IsPlyUnsignedType(type), &bits, &used);
        if (r == AsciiScanNeedMore) continue;
        in_.Advance(used);
        if (r != AsciiScanOk) return ValueRead::NotNumber;
        // The scanner cuts to 32 bits as the merger does; a converter must
        // not change a value silently, so the text is read again whole.
        const char* first = reinterpret_cast<const char*>(p);
        const char* last = first + used;
        // std::from_chars takes no leading '+', so it is stepped over: "+300" read as uchar parses
        // to 300 and then fails InRange.
        if (*first == '+') ++first;
        const auto [stop, ec] = std::from_chars(first, last, v->integer);
        if (ec != std::errc() || stop != last || !InRange(type, v->integer)) return ValueRead::OutOfRange;
        return ValueRead::Ok;
    }
}

namespace {

// Binary indices of type T (stored as U) from src: converted, checked,
// stored as ints.
template <typename T, typename U>
bool LoadIndices(const unsigned char* src, std::size_t n, bool reverse, std::int32_t* out, std::int64_t* bad)
{
    // U holds the raw bits and T gives them their sign. A uint of 0x80000000 becomes 2147483648,
    // lands in *bad and stops the load.
    for (std::size_t k = 0; k < n; ++k) {
        U u;
        std::memcpy(&u, src + k * sizeof(U), sizeof(U));
        if constexpr (sizeof(U) == 2) u = reverse ? __builtin_bswap16(u) : u;
        if constexpr (sizeof(U) == 4) u = reverse ? __builtin_bswap32(u) : u;
        const T v = static_cast<T>(u);
        if (static_cast<std::int64_t>(v) > INT32_MAX) {
            *bad = static_cast<std::int64_t>(v);
            return false;
        }
        out[k] = static_cast<std::int32_t>(v);
    }
    return true;
}

}  // namespace

ValueRead ValueReader::ReadIndices(PlyType type, std::size_t n, std::vector<std::int32_t>* indices,
                                   std::int64_t* bad)
{
    indices->clear();
    if (ascii_) {
        PlyValue v;
        for (std::size_t k = 0; k < n; ++k) {
            if (const ValueRead r = ReadAscii(type, &v); r != ValueRead::Ok) return r;
            // ReadAscii has already checked the type's range, so only a uint can pass that and
            // still exceed INT32_MAX here.
            if (v.integer > INT32_MAX) {
                *bad = v.integer;
                return ValueRead::TooLarge;
            }
            indices->push_back(static_cast<std::int32_t>(v.integer));
        }
        return ValueRead::Ok;
    }
    const std::size_t bytes = n * static_cast<std::size_t>(PlyTypeSize(type));
    // The whole list must be in the buffer before anything is converted, and the buffer grows only
    // as bytes arrive.
    if (!in_.Fill(bytes)) return ValueRead::End;
    // The resize happens only after Fill has succeeded, so a list count larger than the data never
    // allocates its full size.
    indices->resize(n);
    std::int32_t* out = indices->data();
    const unsigned char* src = in_.Data();
    bool ok = true;
    switch (type) {
    case PlyType::Char: ok = LoadIndices<std::int8_t, std::uint8_t>(src, n, false, out, bad); break;
    case PlyType::UChar: ok = LoadIndices<std::uint8_t, std::uint8_t>(src, n, false, out, bad); break;
    case PlyType::Short: ok = LoadIndices<std::int16_t, std::uint16_t>(src, n, reverse_, out, bad); break;
    case PlyType::UShort: ok = LoadIndices<std::uint16_t, std::uint16_t>(src, n, reverse_, out, bad); break;
    case PlyType::Int: ok = LoadIndices<std::int32_t, std::uint32_t>(src, n, reverse_, out, bad); break;
    case PlyType::UInt: ok = LoadIndices<std::uint32_t, std::uint32_t>(src, n, reverse_, out, bad); break;
    // Real types are refused before any byte is consumed.
    default: return ValueRead::NotNumber;
    }
    // On TooLarge the position still moves past the whole list.
    in_.Advance(bytes);
    return ok ? ValueRead::Ok : ValueRead::TooLarge;
}

ValueRead ValueReader::Skip(PlyType type, std::uint64_t n)
{
    // In binary, n values are skipped as n times the type size without being read. In ascii, each
    // value is parsed and checked.
    if (!ascii_) return in_.Skip(n * static_cast<std::uint64_t>(PlyTypeSize(type))) ? ValueRead::Ok : ValueRead::End;
    PlyValue v;
    for (std::uint64_t i = 0; i < n; ++i)
        if (const ValueRead r = ReadAscii(type, &v); r != ValueRead::Ok) return r;
    return ValueRead::Ok;
}

bool ValueReader::CouldHoldSlow(PlyType type, std::uint64_t n) const
{
    const std::int64_t left = in_.BytesLeft();
    if (left < 0) return true;
    // An ascii item takes at least one character and a blank, the last one
    // no blank.
    const std::uint64_t smallest = ascii_ ? 2 : static_cast<std::uint64_t>(PlyTypeSize(type));
    // Ascii with 5 bytes left: (5 + 1) / 2 = 3 items, as in "1 2 3". Binary int with 10 bytes
    // left: 10 / 4 = 2 items.
    return n <= (static_cast<std::uint64_t>(left) + (ascii_ ? 1 : 0)) / smallest;
}

bool ValueReader::DataLeft()
{
    if (!ascii_) return in_.Fill(1);
    for (;;) {
        if (!in_.Fill(1)) return false;
        const unsigned char* p = in_.Data();
        const unsigned char* end = p + in_.Available();
        while (p < end && IsAsciiBlank(*p)) ++p;
        if (p < end) return true;
        in_.Advance(in_.Available());
    }
}
