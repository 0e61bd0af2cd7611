// One tile's content as a binary glTF 2.0 file: a single triangle primitive
// with POSITION and NORMAL, COLOR_0 for colour records (linear values of the
// records' sRGB bytes, as normalised unsigned shorts) and a float
// _CONFIDENCE for confidence records.
//
// Compact (KHR_mesh_quantization): positions are whole steps of a lattice
// whose step is a power of two, counted from a corner of the tile that is a
// lattice point itself; the node's scale and translation turn them back into
// positions around the tile's centre (a lattice point too, which the tileset
// puts back). Every position is then the exact lattice point it was rounded
// to, whatever tile holds it: two tiles on one lattice that share a vertex
// decode it identically, so they meet without a crack. Normals are 8-bit.
// Compressed by default (EXT_meshopt_compression: the codec's vertex and
// index streams, normals through its octahedral filter), with vertices and
// triangles in the order the codecs like. Axes are turned to glTF's y-up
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

// A tile whose positions span more steps than 16 bits count on an axis (a
// few huge triangles among tiny ones) stores them as floats instead: still
// whole steps from the same corner, exact below 2^24 steps.
constexpr std::uint32_t GlbPositionSteps = 65535;

// The lattice for positions at most `limit` apart: the largest power of two
// not above it (limit > 0 and finite). A power of two keeps every lattice
// point, and every sum and difference of them, exact in floating point.
double LatticeStep(double limit);

// How far a position rounded to the lattice of step `step` may lie from
// where it was: half a step on every axis.
inline double LatticeError(double step) { return 0.8660254037844387 * step; }

// The whole .glb file of the mesh around `centre` (model coordinates, a
// point of the lattice of step `step`), every position rounded to that
// lattice. Rounding is half up in model axes, so a position rounds to the
// same lattice point in every tile. Rounding can turn a thin triangle over:
// with `facing` (per triangle, the direction it should face; zero where
// unknown), one turned more than 120 degrees away from it is wound the other
// way; without, one that rounding turned away from its corners' normals is.
std::vector<std::uint8_t> MakeGlb(const TileMesh& mesh, const double centre[3], double step, const GlbOptions& options,
                                  const std::vector<Point3>* facing = nullptr);
