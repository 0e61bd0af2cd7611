// The scalar types and data formats of PLY files.
#pragma once

#include <cstdint>
#include <string_view>

enum class PlyType : std::int32_t {
    None = 0,  //!< no type: the count type of a property that is not a list
    Char = 1,
    Short = 2,
    Int = 3,
    UChar = 4,
    UShort = 5,
    UInt = 6,
    Float = 7,
    Double = 8,
};

enum class PlyFormat : std::int32_t {
    None = 0,
    Ascii = 1,
    BinaryLittleEndian = 2,
    BinaryBigEndian = 3,
};

// One of the eight types a file may declare.
inline bool IsPlyValueType(PlyType t)
{
    return t >= PlyType::Char && t <= PlyType::Double;
}

inline bool IsPlyRealType(PlyType t) { return t == PlyType::Float || t == PlyType::Double; }

inline bool IsPlyUnsignedType(PlyType t)
{
    return t == PlyType::UChar || t == PlyType::UShort || t == PlyType::UInt;
}

// Size in bytes; 0 for None and for codes outside the table.
inline std::int32_t PlyTypeSize(PlyType t)
{
    static constexpr std::int32_t sizes[9] = {0, 1, 2, 4, 1, 2, 4, 4, 8};
    const auto i = static_cast<std::int32_t>(t);
    return i >= 0 && i < 9 ? sizes[i] : 0;
}

// The type a header names; None unless the name is exactly one of the eight.
inline PlyType PlyTypeFromName(std::string_view name)
{
    static constexpr std::string_view names[9] = {"",      "char",   "short", "int",   "uchar",
                                                  "ushort", "uint", "float", "double"};
    for (std::int32_t i = 1; i < 9; ++i)
        if (name == names[i]) return static_cast<PlyType>(i);
    return PlyType::None;
}
