// Reads back the mesh of a .glb that octtiles wrote: one triangle primitive
// with POSITION, NORMAL and, when present, COLOR_0 and _CONFIDENCE, in
// buffers that may be compressed. Positions come back in model axes (z-up) relative
// to the tile's centre, as they were before writing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/gltf/mesh.h"

struct GlbMesh {
    TileMesh mesh;           //!< numbers 0..n-1; colours and confidences filled for every vertex
    bool colour = false;     //!< the file had COLOR_0 (its linear values come back as the sRGB bytes they were made from)
    bool confidence = false; //!< the file had _CONFIDENCE
    double lattice = 0;      //!< the node's scale where it is one power of two on every axis (octtiles' lattice step); else 0
};

// False, with `why`, for anything but such a file (a .glb that CheckGlbMeshes
// refuses, other component types ...); never reads out of bounds, and every
// position, normal and confidence it returns is finite.
bool ReadGlbMesh(const std::vector<std::uint8_t>& bytes, GlbMesh& out, std::string& why);
