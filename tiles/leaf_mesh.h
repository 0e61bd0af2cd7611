// A leaf's tile mesh at full resolution: its triangles with every vertex they
// use, its own and those borrowed from the leaves that own them.
#pragma once

#include <cstdint>
#include <string>

#include "tiles/octree_source.h"
#include "tiles/tile_mesh.h"
#include "tiles/vertex_normals.h"

// Fills `mesh` with the leaf's triangles in stored order and their vertices in
// the order of first use. False, with `why`, on a failed read or a number that
// names no stored vertex.
bool BuildLeafMesh(OctreeSource& source, VertexNormals& normals, std::int32_t leaf, TileMesh& mesh, std::string& why);
