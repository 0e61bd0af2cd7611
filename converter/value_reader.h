// Reads the values of PLY element data one at a time, from ascii text or
// binary data of either byte order, out of PlyInput's large blocks. Integers
// come out exactly, reals as double (a float widens exactly).
#pragma once

#include <cstdint>
#include <cstring>

#include "merger/ply/ply_convert.h"
#include "merger/ply/ply_input.h"
#include "merger/ply/ply_types.h"

struct PlyValue {
    std::int64_t integer = 0;  //!< for the six integer types
    double real = 0.0;         //!< for float and double
};

enum class ValueRead : std::uint8_t {
    Ok,
    End,         //!< the data ended first
    NotNumber,   //!< ascii text that is not a number of the type
    OutOfRange,  //!< an ascii integer that the type cannot hold
};

class ValueReader {
public:
    ValueReader(PlyInput& in, PlyFormat format);

    ValueRead Read(PlyType type, PlyValue* v)
    {
        if (ascii_) return ReadAscii(type, v);
        const std::int32_t size = PlyTypeSize(type);
        if (!in_.Fill(static_cast<std::size_t>(size))) return ValueRead::End;
        unsigned char b[8];
        std::memcpy(b, in_.Data(), static_cast<std::size_t>(size));
        in_.Advance(static_cast<std::size_t>(size));
        if (reverse_) ReversePlyBytes(b, size);
        switch (type) {
        case PlyType::Char: v->integer = static_cast<std::int8_t>(b[0]); break;
        case PlyType::UChar: v->integer = b[0]; break;
        case PlyType::Short: v->integer = Load<std::int16_t>(b); break;
        case PlyType::UShort: v->integer = Load<std::uint16_t>(b); break;
        case PlyType::Int: v->integer = Load<std::int32_t>(b); break;
        case PlyType::UInt: v->integer = Load<std::uint32_t>(b); break;
        case PlyType::Float: v->real = Load<float>(b); break;
        case PlyType::Double: v->real = Load<double>(b); break;
        default: return ValueRead::NotNumber;
        }
        return ValueRead::Ok;
    }

    // Passes over n values of the type.
    ValueRead Skip(PlyType type, std::uint64_t n);

    // True when a list of n items of the type could still fit in the data
    // left (always true when the size of the input is unknown).
    bool CouldHold(PlyType type, std::uint64_t n) const;

    // True when anything but blanks (ascii) or any byte (binary) is left.
    bool DataLeft();

private:
    template <typename T>
    static T Load(const unsigned char* b)
    {
        T v;
        std::memcpy(&v, b, sizeof v);
        return v;
    }
    ValueRead ReadAscii(PlyType type, PlyValue* v);

    PlyInput& in_;
    bool ascii_ = false;
    bool reverse_ = false;  //!< binary values are in the other byte order
};
