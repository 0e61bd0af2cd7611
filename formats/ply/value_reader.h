// Reads the values of PLY element data one at a time, from ascii text or
// binary data of either byte order, out of PlyInput's large blocks. Integers
// come out exactly, reals as double (a float widens exactly).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "formats/ply/ply_convert.h"
#include "formats/ply/ply_input.h"
#include "formats/ply/ply_types.h"

struct PlyValue {
    std::int64_t integer = 0;  //!< for the six integer types
    double real = 0.0;         //!< for float and double
};

enum class ValueRead : std::uint8_t {
    Ok,
    End,         //!< the data ended first
    NotNumber,   //!< ascii text that is not a number of the type
    OutOfRange,  //!< an ascii integer that the type cannot hold
    TooLarge,    //!< a vertex index above 2147483647
};

class ValueReader {
public:
    ValueReader(PlyInput& in, PlyFormat format);

    ValueRead Read(PlyType type, PlyValue* v)
    {
        if (ascii_) return ReadAscii(type, v);
        const std::size_t size = static_cast<std::size_t>(PlyTypeSize(type));
        if (!in_.Fill(size)) return ValueRead::End;
        const unsigned char* b = in_.Data();
        in_.Advance(size);
        switch (type) {
        case PlyType::Char: v->integer = static_cast<std::int8_t>(b[0]); break;
        case PlyType::UChar: v->integer = b[0]; break;
        case PlyType::Short: v->integer = static_cast<std::int16_t>(Load<std::uint16_t>(b, reverse_)); break;
        case PlyType::UShort: v->integer = Load<std::uint16_t>(b, reverse_); break;
        case PlyType::Int: v->integer = static_cast<std::int32_t>(Load<std::uint32_t>(b, reverse_)); break;
        case PlyType::UInt: v->integer = Load<std::uint32_t>(b, reverse_); break;
        case PlyType::Float: v->real = std::bit_cast<float>(Load<std::uint32_t>(b, reverse_)); break;
        case PlyType::Double: v->real = std::bit_cast<double>(Load<std::uint64_t>(b, reverse_)); break;
        default: return ValueRead::NotNumber;
        }
        return ValueRead::Ok;
    }

    // An unsigned integer of 2, 4 or 8 bytes at b, from either byte order.
    // Whole-word swaps: byte-wise reversal through memory stalls the loads.
    template <typename T>
    static T Load(const unsigned char* b, bool reverse)
    {
        T v;
        std::memcpy(&v, b, sizeof v);
        if (!reverse) return v;
        if constexpr (sizeof(T) == 2) return __builtin_bswap16(v);
        if constexpr (sizeof(T) == 4) return __builtin_bswap32(v);
        if constexpr (sizeof(T) == 8) return __builtin_bswap64(v);
    }

    // Reads n vertex indices of an integer type into `out` as 32-bit ints.
    // An index above 2147483647 stops the reading: TooLarge, with the value
    // in *bad. `out` grows only as the data arrive.
    ValueRead ReadIndices(PlyType type, std::size_t n, std::vector<std::int32_t>* out, std::int64_t* bad);

    // Passes over n values of the type.
    ValueRead Skip(PlyType type, std::uint64_t n);

    // True when a list of n items of the type could still fit in the data
    // left (always true when the size of the input is unknown).
    bool CouldHold(PlyType type, std::uint64_t n) const
    {
        return (!ascii_ && n * static_cast<std::uint64_t>(PlyTypeSize(type)) <= in_.Available()) ||
               CouldHoldSlow(type, n);
    }

    // True when anything but blanks (ascii) or any byte (binary) is left.
    bool DataLeft();

private:
    ValueRead ReadAscii(PlyType type, PlyValue* v);
    bool CouldHoldSlow(PlyType type, std::uint64_t n) const;

    PlyInput& in_;
    bool ascii_ = false;
    bool reverse_ = false;  //!< binary values are in the other byte order
};
