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
