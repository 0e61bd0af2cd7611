// The raw octree: the builder's output and the indexer's input. The octree
// file holds the node count, the octree's box, one OctreeNode per node and
// then one NodeContent per node; the leaves' triangles live in a block file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shared/block_storage.h"
#include "shared/box3.h"

struct OctreeNode {
    std::int32_t parent = -1;      //!< -1 for the root
    std::int32_t firstChild = -1;  //!< first of eight consecutive children; -1 for a leaf
    std::uint8_t level = 0;        //!< 0 for the root, at most CFG::MaxLev
    std::uint8_t isLeaf = 1;       //!< non-zero for a leaf
    std::uint8_t padding[2] = {0, 0};
};
static_assert(sizeof(OctreeNode) == 12);

struct NodeContent {
    Box3 box;              //!< bounding box of every vertex routed through the node (not its cell)
    BlockRef ref;          //!< the leaf's run in slot 0; null for interior and empty nodes
    std::int32_t count = 0;  //!< leaf: triangles stored; interior: sum of the children's counts
};
static_assert(sizeof(NodeContent) == 40);

struct RawOctree {
    std::vector<OctreeNode> nodes;
    std::vector<NodeContent> contents;  //!< same length as nodes
    Box3 box;                           //!< the octree's box; the root's cell
};

// The cell of node n: the octree's box, then OctantBox of each ancestor's
// cell down to n. Works for any array of OctreeNode links.
Box3 NodeBox(const std::vector<OctreeNode>& nodes, const Box3& rootBox, std::int32_t n);
inline Box3 NodeBox(const RawOctree& octree, std::int32_t n) { return NodeBox(octree.nodes, octree.box, n); }

// Writes the octree file (truncating an existing one). False when it cannot
// be created or a write fails.
bool WriteRawOctree(const RawOctree& octree, const char* path);

enum class RawOctreeRead { Ok, CannotOpen, Corrupt };

// Reads an octree file whole and checks that it describes one octree (see
// CheckRawOctree); also Corrupt when the file's length is not 28 + 52 N.
// On Corrupt, `why` says what is wrong. Never reads past the file's end and
// never allocates more than the file's length justifies.
RawOctreeRead ReadRawOctree(const char* path, RawOctree& octree, std::string& why);

// True when the links describe one tree that can be walked safely: node 0 a
// root, children as eight consecutive nodes after their parent that name it
// as parent and lie one level below it, no level above MaxLev. Otherwise
// false and `why`, naming the first offending node.
bool CheckOctreeLinks(const std::vector<OctreeNode>& nodes, std::string& why);

// True when the octree is one tree the indexer can walk safely: at least one
// node, a finite box, children as eight consecutive nodes after their parent
// that name it as parent and lie one level below it (at most MaxLev), interior
// nodes without a run and counting the sum of their children, leaves with
// 0 <= count <= ref.count and any run in slot 0. Otherwise false and `why`.
bool CheckRawOctree(const RawOctree& octree, std::string& why);

// True when the stored triangles of every leaf, records of `recordSize` bytes,
// lie inside a block file of `blockFileBytes` bytes. Otherwise false and `why`.
bool RunsFitBlockFile(const RawOctree& octree, std::int64_t blockFileBytes, std::int32_t recordSize, std::string& why);
