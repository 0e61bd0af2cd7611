// The indexer's octree: the raw octree's shape with one IndexedNode per node,
// while the vertices and triangles of the leaves live in two block files
// (vertex file in slot 0, triangle file in slot 1 of the output storage) and
// are loaded one leaf at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "shared/block_storage.h"
#include "shared/box3.h"
#include "shared/raw_octree.h"
#include "shared/raw_triangle.h"

constexpr std::uint8_t EmptySharerSlot = 255;
constexpr int SharerSlotCount = 8;

// One vertex, stored once by the leaf whose cell holds it. The colour and
// confidence builds append the raw vertex entry's 4 extra bytes.
struct PlainIndexedVertex {
    Point3 position;
    float fixedOne;                         //!< always 1.0
    std::uint32_t fixedZero;                //!< always 0
    std::uint8_t sharers[SharerSlotCount];  //!< positions in the owner's neededNodes of leaves using it; 255 = empty
};
struct ColorIndexedVertex {
    Point3 position;
    float fixedOne;
    std::uint32_t fixedZero;
    std::uint8_t sharers[SharerSlotCount];
    std::uint8_t red, green, blue, alpha;  //!< from the vertex's first raw entry
};
struct ConfIndexedVertex {
    Point3 position;
    float fixedOne;
    std::uint32_t fixedZero;
    std::uint8_t sharers[SharerSlotCount];
    float confidence;  //!< from the vertex's first raw entry
};
static_assert(sizeof(PlainIndexedVertex) == 28);
static_assert(sizeof(ColorIndexedVertex) == 32);
static_assert(sizeof(ConfIndexedVertex) == 32);
static_assert(offsetof(ColorIndexedVertex, red) == 28 && offsetof(ConfIndexedVertex, confidence) == 28);

#if defined(USE_COLOR)
using IndexedVertex = ColorIndexedVertex;
#elif defined(USE_CONF)
using IndexedVertex = ConfIndexedVertex;
#else
using IndexedVertex = PlainIndexedVertex;
#endif
constexpr std::int32_t IndexedVertexSize = sizeof(IndexedVertex);

inline void CopyExtra(PlainIndexedVertex&, const PlainRawVertex&) {}
inline void CopyExtra(ColorIndexedVertex& d, const ColorRawVertex& s)
{
    d.red = s.red;
    d.green = s.green;
    d.blue = s.blue;
    d.alpha = s.alpha;
}
inline void CopyExtra(ConfIndexedVertex& d, const ConfRawVertex& s) { d.confidence = s.confidence; }

// A new vertex record for the raw vertex entry: no sharer yet.
inline IndexedVertex MakeIndexedVertex(const RawVertex& raw)
{
    IndexedVertex v;
    v.position = raw.position;
    v.fixedOne = 1.0f;
    v.fixedZero = 0;
    std::memset(v.sharers, EmptySharerSlot, sizeof v.sharers);
    CopyExtra(v, raw);
    return v;
}

// Three vertex numbers in the raw triangle's vertex order.
struct IndexedTriangle {
    std::int32_t v[3];
};
static_assert(sizeof(IndexedTriangle) == 12);

struct IndexedNode {
    Box3 box;                             //!< leaf: box of its raw triangles' vertices; interior: union of children
    BlockRef vertices;                    //!< run in the vertex file; count = records of the leaf
    BlockRef triangles;                   //!< run in the triangle file; count = records of the leaf
    std::int32_t subtreeTriangles = 0;
    std::int32_t subtreeVertices = 0;
    std::int32_t localVertices = 0;       //!< distinct positions (own and foreign) of the raw triangles
    std::int32_t rangeBegin = -1;         //!< first vertex number of the leaf; -1 for interior nodes
    std::int32_t rangeEnd = -1;
    std::vector<std::int32_t> neededNodes;  //!< owners of its foreign vertices, then leaves using its vertices
};

struct IndexedOctree {
    std::vector<OctreeNode> links;   //!< the raw octree's shape, unchanged
    std::vector<IndexedNode> nodes;  //!< same length as links
    Box3 box;                        //!< the octree's box; the root's cell
    std::vector<std::int32_t> ownVertices;  //!< per node, the leading vertices of its run that its cell holds (first pass)

    Box3 NodeBox(std::int32_t n) const { return ::NodeBox(links, box, n); }
    bool IsLeaf(std::int32_t n) const { return links[n].isLeaf != 0; }
};

// The leaf below node n whose cell holds p; n itself when n is a leaf;
// -1 when no child cell on the way down holds p.
std::int32_t FindLeaf(const IndexedOctree& octree, std::int32_t n, const Point3& p);

// The leaf whose cell holds p; -1 for a point outside the octree's box or on
// its upper faces, also when the root is a leaf.
std::int32_t OwnerLeaf(const IndexedOctree& octree, const Point3& p);

// Gives `ref` the record count n for records of `size` bytes in the slot,
// keeping its run when that is long enough and allocating one otherwise; a
// null reference with n = 0 stays null. False, with `ref` unchanged, when the
// block file has no room for the run.
bool EnsureRun(BlockRef& ref, std::int64_t n, std::int32_t size, int slot, BlockStorage& storage);
