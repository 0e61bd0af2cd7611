// Reading an indexed octree of any record variant one leaf at a time, with
// every vertex record turned into one variant-free form, and finding the leaf
// that stores a vertex number. Nothing here prints.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "formats/octree/indexed_octree.h"
#include "formats/octree/octree_files.h"
#include "shared/block_storage.h"
#include "shared/leaf_cache.h"

// The size of every leaf cache of the tiles program: enough for a leaf's
// neighbourhood in the meshes we see (leaves of up to 32768 triangles).
constexpr std::size_t CachedLeaves = 32;
constexpr std::size_t CachedRecords = 256 * 1024;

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
    // Opens the vertex and triangle files again for reading of its own (for
    // another thread), sharing the node records that `checked` has read and
    // checked. False, with `why`, when a file cannot be opened.
    bool OpenSharing(const OctreeSource& checked, const OctreeFiles& files, std::string& why);

    const IndexedOctree& Octree() const { return records_->octree; }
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

    // What every reader of one octree shares, read once.
    struct Records {
        IndexedOctree octree;
        std::vector<std::pair<std::int32_t, std::int32_t>> ranges;  //!< (rangeBegin, leaf), ascending
    };
    bool OpenFiles(const OctreeFiles& files, std::string& why);

    std::shared_ptr<const Records> records_;
    RecordVariant variant_ = RecordVariant::Plain;
    BlockStorage storage_;
    std::vector<unsigned char> bytes_;                          //!< raw records of the leaf being read
    LeafCache<SourceVertex> vertices_{CachedLeaves, CachedRecords};
    mutable std::size_t last_ = SIZE_MAX;  //!< the range OwnerOf found last
};
