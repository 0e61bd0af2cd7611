/*
 * Finds the leaf whose cell holds a point by stepping down the links one octant per level, and
 * sizes a leaf's run in a block file, keeping its blocks when they are enough.
 */
#include "formats/octree/indexed_octree.h"

#include <cstdint>

std::int32_t FindLeaf(const IndexedOctree& octree, std::int32_t n, const Point3& p)
{
    if (octree.IsLeaf(n)) return n;
    // Only the child of p's octant can hold p, so one test per level does.
    Box3 cell = octree.NodeBox(n);
    if (!cell.Contains(p)) return -1;
    // Each pass picks p's octant of the current cell, narrows the cell to that octant and moves to
    // that child; firstChild + k takes the eight children of a node to be consecutive.
    for (;;) {
        const int k = cell.OctantIndex(p);
        cell = cell.OctantBox(k);
        if (!cell.Contains(p)) return -1;
        n = octree.links[n].firstChild + k;
        if (octree.IsLeaf(n)) return n;
    }
}

std::int32_t OwnerLeaf(const IndexedOctree& octree, const Point3& p)
{
    if (!octree.box.Contains(p)) return -1;
    return FindLeaf(octree, 0, p);
}

bool EnsureRun(BlockRef& ref, std::int64_t n, std::int32_t size, int slot, BlockStorage& storage)
{
    const std::int64_t blocks = BlocksFor(n, size);
    if (n < 0 || n > INT32_MAX) return false;
    if (!ref.IsNull() && storage.AllocatedBlocks(ref.Addr()) >= blocks) {
        ref.count = static_cast<std::int32_t>(n);
        return true;
    }
    if (ref.IsNull() && n == 0) return true;
    if (blocks >= BlockStorage::BlockFileCapacity) return false;
    const BlockAddr addr = storage.Alloc(static_cast<std::int32_t>(blocks), slot);
    if (addr.IsNull()) return false;
    ref.Release(storage);
    ref.SetAddr(addr);
    ref.count = static_cast<std::int32_t>(n);
    return true;
}
