#include "meshtiles/input_dialect.h"

#include <cstddef>

#include "formats/ply/conversion_plan.h"
#include "formats/ply/ply_file.h"
#include "formats/ply/ply_header.h"

namespace {

// Quorlan's requests (merger/mesh_loader.cpp): float x, y, z; faces as
// "list uchar int vertex_indices" or strips as "list int int
// vertex_indices"; uchar red, green, blue for colour; float confidence.
// Where the values land does not matter here, only whether the reader
// takes the request.
bool QuorlanReads(const std::string& path, ChainVariant variant, bool strips)
{
    PlyFile ply;
    if (ply.Open(path.c_str()) != 0) return false;
    const bool polygons =
        strips ? ply.RequestProperty("tristrips", "vertex_indices", PlyType::Int, PlyType::Int, 8, true, true, PlyType::Int,
                                     PlyType::Int, 0) == 0
               : ply.RequestProperty("face", "vertex_indices", PlyType::Int, PlyType::Int, 4, true, false, PlyType::UChar,
                                     PlyType::UChar, 0, 255) == 0;
    if (!polygons) return false;
    for (const char* axis : {"x", "y", "z"})
        if (ply.RequestProperty("vertex", axis, PlyType::Float, PlyType::Float, 0) != 0) return false;
    if (variant == ChainVariant::Colour)
        for (const char* name : {"red", "green", "blue"})
            if (ply.RequestProperty("vertex", name, PlyType::UChar, PlyType::UChar, 0) != 0) return false;
    if (variant == ChainVariant::Confidence &&
        ply.RequestProperty("vertex", "confidence", PlyType::Float, PlyType::Float, 0) != 0)
        return false;
    return true;
}

}  // namespace

InputDialect ExamineInput(const std::string& path, ChainVariant variant)
{
    InputDialect d;
    d.quorlanReads = QuorlanReads(path, variant, false) || QuorlanReads(path, variant, true);
    PlyInput in;
    PlyHeader header;
    std::string why;  // unused: what is wrong is plyconvert's to say when it runs
    if (!in.Open(path.c_str()) || !ReadDialectHeader(in, header, why)) return d;
    d.readable = true;
    ConversionPlan plan;
    ConvertOptions colour;
    colour.colour = true;
    d.colour = PlanConversion(header, colour, plan, why);
    ConvertOptions confidence;
    confidence.confidence = true;
    d.confidence = PlanConversion(header, confidence, plan, why);
    return d;
}
