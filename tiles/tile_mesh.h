// The mesh of one tile: vertices with everything a tile shows of them, and
// triangles as indices. Every vertex keeps its vertex number in the octree,
// so that meshes of neighbouring tiles join on exactly the same vertices.
#pragma once

#include <cstdint>
#include <vector>

#include "shared/box3.h"

struct TileMesh {
    std::vector<std::int32_t> numbers;      //!< the vertex's number in the octree
    std::vector<Point3> positions;          //!< model coordinates
    std::vector<Point3> normals;            //!< unit length
    std::vector<std::uint8_t> colours;      //!< 4 per vertex
    std::vector<float> confidences;         //!< 1 per vertex
    std::vector<std::uint32_t> indices;     //!< 3 per triangle

    std::size_t Vertices() const { return numbers.size(); }
    std::size_t Triangles() const { return indices.size() / 3; }
    void Clear();
    void Reserve(std::size_t vertices);
    // Appends vertex v of `from`.
    void CopyVertex(const TileMesh& from, std::size_t v);
};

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
