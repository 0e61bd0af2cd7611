// Reading an indexed octree of any record variant one leaf at a time, with
// every vertex record turned into one variant-free form, and finding the leaf
// that stores a vertex number. Nothing here prints.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "indexer/indexed_octree.h"
#include "probe/octree_files.h"
#include "shared/block_storage.h"
#include "tiles/leaf_cache.h"

// One stored vertex with whatever its variant carries.
struct SourceVertex {
    Point3 position;
    std::uint8_t colour[4];  //!< r, g, b, a; white in the other variants
    float confidence;        //!< 0 in the other variants
};

class OctreeSource {
public:
    // Reads the node records and opens the vertex and triangle files; checks
    // that every leaf's runs lie inside their files and that the leaves'
    // number ranges do not overlap. False, with `why`, otherwise.
    bool Open(const OctreeFiles& files, std::string& why);

    const IndexedOctree& Octree() const { return octree_; }
    RecordVariant Variant() const { return variant_; }

    // The leaf whose run holds vertex number x; -1 when no leaf does.
    std::int32_t OwnerOf(std::int32_t x) const;

    // Starts a step of work: the vertex arrays it asks for stay valid until
    // the next step starts.
    void NextStep() { vertices_.NextStep(); }
    // The leaf's vertices (its own, in run order); null on a failed read.
    const std::vector<SourceVertex>* Vertices(std::int32_t leaf);
    // Lets go of every cached leaf (a pass is over and others read on).
    void ReleaseCache()
    {
        vertices_ = LeafCache<SourceVertex>{CachedLeaves, CachedRecords};
        bytes_ = {};
    }
    // The leaf's triangles. False on a failed read.
    bool LoadTriangles(std::int32_t leaf, std::vector<IndexedTriangle>& out);

private:
    bool LoadVertices(std::int32_t leaf, std::vector<SourceVertex>& out);

    IndexedOctree octree_;
    RecordVariant variant_ = RecordVariant::Plain;
    BlockStorage storage_;
    std::vector<std::pair<std::int32_t, std::int32_t>> ranges_;  //!< (rangeBegin, leaf), ascending
    std::vector<unsigned char> bytes_;                          //!< raw records of the leaf being read
    LeafCache<SourceVertex> vertices_{CachedLeaves, CachedRecords};
    mutable std::size_t last_ = SIZE_MAX;  //!< the range OwnerOf found last
};
