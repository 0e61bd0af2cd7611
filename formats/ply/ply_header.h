// The header of a PLY file: one parser for both of our readers, each with its
// own rules, and one writer.
//
// Strict rules (Quorlan's reader): the first line begins with "ply", the
// second is the format line, the eight classic type names only, no blank
// line, no keyword beyond comment, obj_info, element, property and
// end_header; counts outside 32 bits refused, other text read as 0.
//
// Lenient rules (plyconvert, as writers in the wild produce headers): sized
// type names (float32, uint8 ...), free text lines kept as comments, blank
// lines dropped, the format line anywhere; still strict wherever the data
// could be misread (counts 0..2147483647, integer list counts, lines of at
// most 1 MiB).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/ply/ply_input.h"
#include "formats/ply/ply_types.h"

struct PlyHeaderProperty {
    std::string name;
    PlyType type = PlyType::None;       //!< of the value, or of each item of a list
    bool isList = false;
    PlyType countType = PlyType::None;  //!< of a list's item count; None otherwise
};

struct PlyHeaderElement {
    std::string name;
    std::int64_t count = 0;  //!< instances; as read, 0..2147483647 (strict: a negative count is kept as 0)
    std::int32_t line = 0;   //!< header line (from 1) that declares it
    std::vector<PlyHeaderProperty> properties;

    // The first property of exactly that name, or -1.
    std::int32_t FindProperty(std::string_view propertyName) const;
};

struct PlyHeader {
    PlyFormat format = PlyFormat::None;
    float version = 0.0f;
    // Strict: the text after the keyword and the one character that follows
    // it, line end included. Lenient: whole output lines ("comment ...",
    // "obj_info ..."), no line end.
    std::vector<std::string> comments;
    std::vector<PlyHeaderElement> elements;

    // The first element of exactly that name, or -1.
    std::int32_t FindElement(std::string_view elementName) const;
};

enum class PlyHeaderRules { Strict, Lenient };

// What stopped a header, for each reader to word in its own way.
enum class PlyHeaderFault : std::int32_t {
    None,
    Empty,           //!< no byte at all
    NotPly,          //!< the first line is not "ply"
    Ends,            //!< the file ends before end_header
    LineTooLong,     //!< lenient: a line longer than 1 MiB
    BlankLine,       //!< strict: an empty line
    NotFormat,       //!< strict: the second line is not a format line
    FormatShort,     //!< strict: a format line without a name or a version
    UnknownFormat,   //!< `token` names no format
    SecondFormat,    //!< lenient: a second format line
    NoFormat,        //!< lenient: end_header before any format line
    UnknownKeyword,  //!< strict: a line of another keyword
    ElementShort,    //!< an element line without a name or a count
    BadCount,        //!< `element`'s count `token` is out of range (or, lenient, not a count)
    PropertyFirst,   //!< a property line before any element line
    NoCountType,     //!< "list" without a count type
    UnknownType,     //!< `token` names no type
    RealCount,       //!< lenient: a list counted by the real type `token`
    NoType,          //!< a property without a type
    NoName,          //!< a property without a name
};

struct PlyHeaderError {
    PlyHeaderFault fault = PlyHeaderFault::None;
    std::int32_t line = 0;  //!< header line (from 1)
    std::string token;      //!< the offending word, where there is one
    std::string element;    //!< the element of a bad count
};

// Reads a header from the start of `in` by the rules, filling `header` as it
// goes (on failure it holds what came before the fault), and leaves `in` at
// the first byte of the data. False, with `error`, at the first fault.
bool ParsePlyHeader(PlyInput& in, PlyHeaderRules rules, PlyHeader& header, PlyHeaderError& error);

// The lenient parse, with `why` naming the header line and what is wrong:
// no "ply" line, no or an unknown format, a bad element count, an unknown
// type, a list counted by a real type, a property without a name or before
// any element, a line longer than 1 MiB, no end_header.
bool ReadDialectHeader(PlyInput& in, PlyHeader& header, std::string& why);

// A type by its classic name or its sized alias (int8 char, uint8 uchar,
// int16 short, uint16 ushort, int32 int, uint32 uint, float32 float, float64
// double); None for any other text.
PlyType DialectTypeFromName(std::string_view name);

// The classic name of one of the eight types.
const char* ClassicTypeName(PlyType type);

// "ascii", "binary_big_endian" or "binary_little_endian".
const char* PlyFormatName(PlyFormat format);

// The header's text, version 1.0, comments as whole lines ("comment ..."),
// ending with "end_header\n". An element whose count `countWidth` names
// (one entry per element; none means 0) gets its count padded with blanks
// to that width, so that it can be written again in place; `countAt`, when
// given, gets the offset of each element's count in the text.
std::string PlyHeaderText(const PlyHeader& header, const std::vector<std::size_t>& countWidth = {},
                          std::vector<std::size_t>* countAt = nullptr);
