// One tile's content as a binary glTF 2.0 file: a single triangle primitive
// with POSITION and NORMAL, COLOR_0 for colour records (linear values of the
// records' sRGB bytes, as normalised unsigned shorts) and a float
// _CONFIDENCE for confidence records.
//
// Compact (KHR_mesh_quantization): positions are 16-bit steps of the tile's
// own box, which the node's scale and translation turn back into positions
// around the tile's centre (the tileset puts the centre back); normals are
// 8-bit. Compressed by default (EXT_meshopt_compression: the codec's vertex
// and index streams, normals through its octahedral filter), with vertices
// and triangles in the order the codecs like. Axes are turned to glTF's y-up
// (ModelToGltf).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/gltf/mesh.h"
#include "shared/box3.h"

struct GlbOptions {
    bool colour = false;      //!< write COLOR_0
    bool confidence = false;  //!< write _CONFIDENCE
    bool compress = true;     //!< EXT_meshopt_compression buffers
};

// Positions are stored as 0..65535 steps across the box of a tile's
// positions, per axis.
constexpr std::uint32_t GlbPositionSteps = 65535;
struct GlbQuantum {
    double step[3];  //!< per axis: the box's extent / GlbPositionSteps (1 where it is flat)
};
GlbQuantum GlbPositionQuantum(const double lo[3], const double hi[3]);

// How far a stored position may lie from the mesh's: half a step on every
// axis, doubled for the float rounding around the tile's centre; 0 for an
// empty box. A stand-in's error adds it, so that what a viewer draws stays
// within the error of what the full resolution draws.
double GlbPositionError(const Box3& box);

// The whole .glb file of the mesh around `centre` (model coordinates).
std::vector<std::uint8_t> MakeGlb(const TileMesh& mesh, const double centre[3], const GlbOptions& options);
