// The header of a PLY file as writers in the wild produce it: sized type
// names (float32, uint8 ...), free text lines, blank lines. Parsed leniently
// where nothing is lost, strictly where the data could be misread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/ply/ply_input.h"
#include "formats/ply/ply_types.h"

struct DialectProperty {
    std::string name;
    PlyType type = PlyType::None;       //!< of the value, or of each item of a list
    bool isList = false;
    PlyType countType = PlyType::None;  //!< of a list's item count (always an integer type); None otherwise
};

struct DialectElement {
    std::string name;
    std::int32_t count = 0;  //!< instances, 0..2147483647
    std::int32_t line = 0;   //!< header line (from 1) that declares it
    std::vector<DialectProperty> properties;

    // The first property of exactly that name, or -1.
    std::int32_t FindProperty(std::string_view propertyName) const;
};

struct DialectHeader {
    PlyFormat format = PlyFormat::None;
    std::vector<std::string> comments;  //!< whole output lines ("comment ...", "obj_info ..."), no line end
    std::vector<DialectElement> elements;

    // The first element of exactly that name, or -1.
    std::int32_t FindElement(std::string_view elementName) const;
};

// A type by its classic name or its sized alias (int8 char, uint8 uchar,
// int16 short, uint16 ushort, int32 int, uint32 uint, float32 float, float64
// double); None for any other text.
PlyType DialectTypeFromName(std::string_view name);

// The classic name of one of the eight types.
const char* ClassicTypeName(PlyType type);

// Reads a header from the start of `in`, leaving `in` at the first byte of
// the data. Lines with an unknown keyword become comments; blank lines are
// dropped. Returns false with `error` naming the header line and what is
// wrong for anything that would make the data unreadable: no "ply" line, no
// or an unknown format, a bad element count, an unknown type, a list counted
// by a real type, a property without a name or before any element, a line
// longer than 1 MiB, no end_header.
bool ReadDialectHeader(PlyInput& in, DialectHeader* header, std::string* error);
