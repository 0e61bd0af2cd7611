// One tile's content as a binary glTF 2.0 file: a single triangle primitive
// with POSITION and NORMAL, COLOR_0 for colour records (linear values of the
// records' sRGB bytes, as normalised unsigned shorts) and a float
// _CONFIDENCE for confidence records.
//
// Axes are turned to glTF's y-up (ModelToGltf). Positions are stored relative
// to the tile's centre, which the tileset puts back with a translation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/gltf/mesh.h"

struct GlbOptions {
    bool colour = false;      //!< write COLOR_0
    bool confidence = false;  //!< write _CONFIDENCE
    bool compress = false;    //!< EXT_meshopt_compression buffers
};

// The whole .glb file of the mesh around `centre` (model coordinates).
std::vector<std::uint8_t> MakeGlb(const TileMesh& mesh, const double centre[3], const GlbOptions& options);
