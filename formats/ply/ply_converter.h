// Converts a PLY file of any common dialect into the dialect the merger
// reads, streaming: the data go through in large blocks and memory never
// grows with the file (only with the longest list of one instance).
//
// Safe for untrusted input: bad input never crashes, hangs or gives a
// success; it is refused with a message that names the header line, or the
// element, instance and property, and what is wrong. That includes a face or
// strip index that names no vertex, on which the merger would abandon the
// whole file. Nothing here prints.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/ply/conversion_plan.h"

struct ElementCounts {
    std::string name;
    std::int64_t input = 0;   //!< instances read
    std::int64_t output = 0;  //!< instances written; 0 for a dropped element
};

struct ConvertReport {
    PlyFormat inputFormat = PlyFormat::None;
    PlyFormat outputFormat = PlyFormat::None;
    std::vector<std::string> changes;    //!< what was renamed, retyped or dropped
    std::vector<ElementCounts> elements;
    std::int64_t lostPrecision = 0;      //!< values that float cannot hold exactly
    std::int64_t overflowed = 0;         //!< values beyond the float range, written as +-3.40282347e+38
    std::int64_t colourClamped = 0;      //!< colours outside 0..1 (reals) or 0..255 (integers)
    std::int64_t facesSplit = 0;         //!< faces of more than 255 indices, written as several fans
    double offset[3] = {0, 0, 0};        //!< subtracted from x, y, z (with --shift)
    bool dataAfterEnd = false;           //!< the input holds more than its header declares (not converted)
};

// How many vertices at the start of a file decide an automatic shift.
constexpr std::int64_t ShiftSampleVertices = 1024;

// The box of the x, y, z of the first ShiftSampleVertices vertices, as the
// file holds them (all 0 for a file without vertices). False, with `why`,
// when the file cannot be read that far.
bool FirstVerticesBox(const std::string& input, const ConvertOptions& options, double lo[3], double hi[3], std::string& why);

// The automatic shift of such a box: its centre, rounded to whole units so
// that the printed offset is short and exact.
void AutoShift(const double lo[3], const double hi[3], double offset[3]);

// "element face, instance 3: vertex index 7 outside 0..2": why a polygon
// whose index names no vertex is refused, in the same words wherever it is.
std::string IndexOutsideMessage(const std::string& element, std::int64_t instance, std::int64_t index,
                                std::int64_t vertexCount);

// Converts `input` into `output`, with the figures of the conversion in
// `report`. The output is written under a temporary name and renamed at the
// end: on failure (false, with `why`) no output is left behind and an
// existing file of that name is untouched.
bool ConvertPly(const std::string& input, const std::string& output, const ConvertOptions& options, ConvertReport& report,
                std::string& why);
