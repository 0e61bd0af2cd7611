// Tile meshes joined into one on their shared vertex numbers, the common
// step of every stand-in.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/gltf/mesh.h"
#include "shared/box3.h"

// The meshes' triangles as one, each vertex number once: where each joined
// vertex comes from, its position, and the triangles in joined indices.
struct MeshJoin {
    struct From {
        std::uint32_t mesh, vertex;
    };
    std::vector<From> from;
    std::vector<Point3> positions;
    std::vector<std::uint32_t> indices;  //!< 3 per triangle, in the meshes' order
};
MeshJoin JoinIndices(const std::vector<const TileMesh*>& meshes);

// A mesh of the joined vertices that `indices` use (each copy of a number
// holds the same attributes; the first is taken), in the order of first use,
// with `indices` made its triangles.
TileMesh TakeUsedVertices(const std::vector<const TileMesh*>& meshes, const MeshJoin& join,
                          const std::vector<std::uint32_t>& indices);

// The whole join as a mesh: every joined vertex in the join's order.
TileMesh JoinedMesh(const std::vector<const TileMesh*>& meshes, const MeshJoin& join);

// The box of the mesh's vertices; empty for no vertex.
Box3 MeshBox(const TileMesh& mesh);

// The lengths of the mesh's triangles' edges (three a triangle), summed in
// double: with the triangle count, a mesh's mean edge.
double EdgeLengths(const TileMesh& mesh);
