// Cell codes of vertices: the indexer keeps a triangle in the leaf that owns
// its smallest-code vertex, and the check of an indexed octree must find the
// same owner, so both number cells here.
#pragma once

#include <cstdint>

#include "shared/box3.h"

// Cell numbers of a 128 x 128 x 128 grid over a box, bits interleaved in
// octant order: a triangle is kept by the owner of its smallest-code vertex.
class VertexCoder {
public:
    explicit VertexCoder(const Box3& box);
    std::uint32_t Code(const Point3& p) const;

private:
    Point3 min_;
    Point3 cell_;
};
