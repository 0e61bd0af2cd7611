// Vertex normals that agree across tiles: a pass over the leaves adds each
// triangle's area-weighted normal to its three vertices in scratch files that
// hold one sum per stored vertex, so a vertex that several leaves use gets the
// sum of every triangle around it, whichever leaf keeps the triangle.
//
// The leaves are cut in two halves of about as many triangles, each summed
// into a file of its own (by a thread of its own when there are two); a
// normal is the first half's sum plus the second's, always in that order, so
// the normals do not depend on how many threads made them. Memory holds, per
// half, one leaf and the leaves that own its vertices. Sums are doubles:
// cross products of far-apart float positions can pass the float range.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shared/leaf_cache.h"
#include "tiles/octree_source.h"

class VertexNormals {
public:
    VertexNormals() = default;
    VertexNormals(const VertexNormals&) = delete;
    VertexNormals& operator=(const VertexNormals&) = delete;
    ~VertexNormals();

    // Creates the scratch files `path`.0 and `path`.1 (removed again by the
    // destructor) and fills them, with two threads when `threads` > 1; the
    // second half reads the octree's files (`files`) through handles and
    // caches of its own, sharing `source`'s node records. False, with `why`, on a read or write failure or a triangle
    // number that names no stored vertex.
    bool Build(const OctreeFiles& files, OctreeSource& source, const std::string& path, int threads, std::string& why);

    // The mean length of the leaves' triangle edges (each triangle's three),
    // summed as the normals are, so the same octree gives the same figure;
    // 0 for no triangle.
    double MeanEdge() const;

    // Reads the normals that `built` holds through file descriptors and a
    // cache of its own, so that another thread can read them at the same
    // time. False, with `why`, when a scratch file cannot be opened.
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
    // One half's file and the sums of the leaves it works on.
    struct Half {
        int fd = -1;
        LeafCache<Sum> sums{CachedLeaves, CachedRecords};
        std::vector<std::uint8_t> touched;  //!< per node: this half added to its sums (else they are 0)
        bool writeFailed = false;
        double edges = 0;             //!< lengths of the edges of its triangles, summed
        std::int64_t triangles = 0;   //!< triangles it summed
    };
    bool ReadSums(int fd, std::int32_t leaf, std::vector<Sum>& out) const;
    bool WriteSums(int fd, std::int32_t leaf, const std::vector<Sum>& sums) const;
    std::vector<Sum>* Sums(Half& half, std::int32_t leaf);
    // Adds the triangles of the leaves from `begin` to `end` (node numbers).
    bool SumLeaves(OctreeSource& source, Half& half, std::int32_t begin, std::int32_t end, std::string& why);

    std::string path_;
    bool ownsFiles_ = false;  //!< the builder removes the scratch files; readers only close them
    Half halves_[2];
    std::vector<std::int64_t> first_;  //!< per node: index of its first vertex in the scratch files
    std::vector<std::int32_t> counts_;  //!< per node: its vertex count
    LeafCache<Point3> units_{CachedLeaves, CachedRecords};
    std::vector<Sum> second_;  //!< the second half's sums of the leaf being read
};
