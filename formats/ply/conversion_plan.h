// What becomes of every element and property of a PLY file on its way to the
// merger's dialect: which are kept, renamed, retyped or dropped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/ply/ply_header.h"

struct ConvertOptions {
    bool colour = false;      //!< give the vertices red, green, blue as uchar
    bool confidence = false;  //!< give the vertices a float confidence
    bool strip = false;       //!< keep only what the merger reads
    bool keepFormat = false;  //!< write the input's format instead of binary little-endian
    bool shift = false;       //!< subtract `offset` from x, y, z before they become float
    bool shiftAuto = false;   //!< the offset is the rounded centre of the first vertices
    double offset[3] = {0, 0, 0};
};

enum class ValueAction : std::uint8_t {
    Copy,        //!< kept with its type (a sized alias becomes the classic name)
    ToFloat,     //!< a coordinate or confidence: to float, finite values only
    RealColour,  //!< a colour in 0..1 to uchar 0..255
    IntColour,   //!< an integer colour to uchar, clamped to 0..255
    Drop,        //!< read and dropped
    FaceList,    //!< to list uchar int, faces above 255 indices split into fans
    StripList,   //!< to list int int
    CopyList,    //!< a list kept with its types
};

struct PropertyPlan {
    ValueAction action = ValueAction::Copy;
    PlyType type = PlyType::None;       //!< in the input: of the value or of each item
    PlyType countType = PlyType::None;  //!< in the input: of a list's count
    std::int8_t axis = -1;              //!< 0, 1, 2 for the vertex's x, y, z
};

struct ElementPlan {
    std::vector<PropertyPlan> properties;  //!< one per input property, in header order
    PlyHeaderElement output;                 //!< the declaration written, with the input's count
    bool keep = true;
    bool mayGrow = false;  //!< faces may be split, so the count is only known at the end
};

struct ConversionPlan {
    PlyHeader output;              //!< the header written (element counts as in the input)
    std::vector<ElementPlan> elements; //!< one per input element
    std::vector<std::string> changes;  //!< what is renamed or retyped, one line each
};

// Decides the conversion. Returns false with `why` naming the element (and
// its header line) when the file cannot be brought to the merger's dialect:
// no vertex element, a coordinate that is missing or a list, no colour or
// confidence when asked for, a polygon element without an integer index list.
bool PlanConversion(const PlyHeader& input, const ConvertOptions& options, ConversionPlan& plan, std::string& why);
