// Vertex normals that agree across tiles: one pass over the leaves adds each
// triangle's area-weighted normal to its three vertices in a scratch file that
// holds one normal per stored vertex, so a vertex that several leaves use gets
// the sum of every triangle around it, whichever leaf keeps the triangle.
// Memory holds one leaf and the leaves that own its vertices. Sums are
// doubles: cross products of far-apart float positions can pass the float range.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tiles/leaf_cache.h"
#include "tiles/octree_source.h"

class VertexNormals {
public:
    VertexNormals() : sums_(32), units_(32) {}
    ~VertexNormals();

    // Creates the scratch file at `path` (removed again by the destructor)
    // and fills it. False, with `why`, on a read or write failure or a
    // triangle number that names no stored vertex.
    bool Build(OctreeSource& source, const std::string& path, std::string& why);

    // Reads the normals that `built` holds through a file descriptor and
    // cache of its own, so that another thread can read them at the same
    // time. False, with `why`, when the scratch file cannot be opened.
    bool OpenReader(const VertexNormals& built, std::string& why);

    // Starts a step of work: the arrays it asks for stay valid until the next.
    void NextStep() { units_.NextStep(); }
    // The unit normals of the leaf's own vertices, in run order; a vertex
    // whose triangles have no area gets the z axis. Null on a failed read.
    const std::vector<Point3>* LeafNormals(std::int32_t leaf);

private:
    struct Sum {
        double x, y, z;
    };
    bool ReadSums(std::int32_t leaf, std::vector<Sum>& out) const;
    bool WriteSums(std::int32_t leaf, const std::vector<Sum>& sums) const;
    std::vector<Sum>* Sums(std::int32_t leaf);
    bool WriteBack(typename LeafCache<Sum>::Entry& e) const;

    int fd_ = -1;
    std::string path_;
    std::vector<std::int64_t> first_;  //!< per node: index of its first vertex in the scratch file
    std::vector<std::int32_t> counts_;  //!< per node: its vertex count
    LeafCache<Sum> sums_;
    LeafCache<Point3> units_;
    bool writeFailed_ = false;
    bool ownsFile_ = false;  //!< the builder removes the scratch file; readers only close it
};
