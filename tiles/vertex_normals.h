// Vertex normals that agree across tiles: one pass over the leaves adds each
// triangle's area-weighted normal to its three vertices in a scratch file that
// holds one normal per stored vertex, so a vertex that several leaves use gets
// the sum of every triangle around it, whichever leaf keeps the triangle.
// Memory holds one leaf and the leaves that own its vertices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tiles/octree_source.h"

class VertexNormals {
public:
    ~VertexNormals();

    // Creates the scratch file at `path` (removed again by the destructor)
    // and fills it. False, with `why`, on a read or write failure or a
    // triangle number that names no stored vertex.
    bool Build(OctreeSource& source, const std::string& path, std::string& why);

    // The unit normals of the leaf's own vertices, in run order; a vertex
    // whose triangles have no area gets the z axis. False on a failed read.
    bool LeafNormals(std::int32_t leaf, std::vector<Point3>& out) const;

private:
    bool ReadSums(std::int32_t leaf, std::vector<Point3>& out) const;
    bool WriteSums(std::int32_t leaf, const std::vector<Point3>& sums) const;

    int fd_ = -1;
    std::string path_;
    std::vector<std::int64_t> first_;  //!< per node: index of its first vertex in the scratch file
    std::vector<std::int32_t> counts_;  //!< per node: its vertex count
};
