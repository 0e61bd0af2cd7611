/*
 * Shapes the raw octree from a counted flat octree and sizes the storage of each leaf.
 * CreateRawOctree must run first, since it makes node 0, the root. AllocateOctree then walks the
 * flat cells depth-first from the root, appending eight children for each node it splits and
 * reserving a run in block slot 0 for each non-empty leaf. SumCounts runs after the triangles are
 * stored and fills the interior counts bottom-up. nodes and contents are parallel vectors indexed
 * by node number, so every push to one is matched by a push to the other.
 */
#include "builder/adaptive_octree.h"

#include <cstdio>

#include "shared/config.h"
#include "shared/raw_triangle.h"

void CreateRawOctree(RawOctree& octree, std::int32_t reserve, const Box3& box)
{
    // The non-empty flat cells far outnumber the nodes of any real octree;
    // beyond a million the arrays simply grow as they split.
    const std::size_t room = static_cast<std::size_t>(reserve < 1 ? 1 : reserve > (1 << 20) ? (1 << 20) : reserve);
    // The clamp keeps room between 1 and 1,048,576: a reserve of 0 or less gives 1, and 5,000,000
    // gives 1,048,576.
    octree.nodes.reserve(room);
    octree.contents.reserve(room);
    octree.box = box;
    // The root is added only to an empty octree, so a second call only resets the box and the
    // reserve.
    if (octree.nodes.empty()) {
        octree.nodes.push_back(OctreeNode{});
        octree.contents.push_back(NodeContent{});
    }
}

bool AllocateOctree(RawOctree& octree, std::int32_t n, const FlatOctree& flat, FlatCellId cell,
                    BlockStorage& storage, const char* blockFileName)
{
    const std::int32_t count = flat.Count(cell);
    // Interior nodes also receive the flat count here; SumCounts later replaces it with the sum of
    // their children.
    octree.contents[n].count = count;
    if (count == 0) return true;
    // The warning does not stop the build: the cell still becomes a leaf at the next test, however
    // many triangles it holds.
    if (cell.level == CFG::MaxLev && count >= CFG::MaxTrianglesPerCell) {
        std::printf("A node of maxlevel of the flat octree has more than %i triangles.\n", CFG::MaxTrianglesPerCell);
        std::printf("Please recompile with CFG::MaxLev > %i\n", CFG::MaxLev);
    }
    if (count < CFG::MaxTrianglesPerCell || cell.level == CFG::MaxLev) {
        const std::int64_t blocks = BlocksFor(count, RawTriangleSize);
        // Alloc is called only when the block count fits the file, which also keeps the cast to 32
        // bits in range; otherwise the null address reports a full file.
        const BlockAddr addr = blocks < BlockStorage::BlockFileCapacity
                                   ? storage.Alloc(static_cast<std::int32_t>(blocks), 0)
                                   : BlockAddr{};
        if (addr.IsNull()) {
            std::printf("Error: block file %s is full\n", blockFileName);
            return false;
        }
        BlockRef& ref = octree.contents[n].ref;
        ref.SetAddr(addr);
        // A positive ref.count marks a leaf that owns a run; FlushShortLeaves and CheckCells skip
        // nodes whose ref.count is zero or less.
        ref.count = count;
        return true;
    }
    // The children are placed at first..first+7, and child k covers flat cell 8*index+k. Indices
    // are used rather than references because the push_back calls below can reallocate nodes.
    const std::int32_t first = static_cast<std::int32_t>(octree.nodes.size());
    octree.nodes[n].isLeaf = 0;
    octree.nodes[n].firstChild = first;
    const std::uint8_t childLevel = static_cast<std::uint8_t>(octree.nodes[n].level + 1);
    for (int k = 0; k < 8; ++k) {
        OctreeNode child;
        child.parent = n;
        child.level = childLevel;
        octree.nodes.push_back(child);
        octree.contents.push_back(NodeContent{});
    }
    // A failure anywhere below returns at once and leaves the tree partly built.
    for (int k = 0; k < 8; ++k)
        if (!AllocateOctree(octree, first + k, flat, FlatCellId{cell.index * 8 + k, cell.level + 1}, storage, blockFileName))
            return false;
    return true;
}

std::int64_t SumCounts(RawOctree& octree, std::int32_t n)
{
    const OctreeNode& node = octree.nodes[n];
    // Recursion depth is the tree depth. For example, leaf children holding 3, 0, 5, 0, 0, 0, 0
    // and 2 give their parent 10; the 64-bit total is returned even when it overflows the stored
    // 32-bit count.
    if (node.isLeaf) return octree.contents[n].count;
    std::int64_t total = 0;
    for (int k = 0; k < 8; ++k) total += SumCounts(octree, node.firstChild + k);
    octree.contents[n].count = static_cast<std::int32_t>(total);
    return total;
}
