/*
 * Allocates the zeroed per-level count arrays, finds a point's cell by nested octant descent, and
 * reports statistics from the tallies kept while counting.
 */
#include "builder/flat_octree.h"

#include <cstdio>

// There are nine count slots, so levels must not exceed 8. Level 8 has 8^8 = 16,777,216 entries,
// 64 MiB of int32.
FlatOctree::FlatOctree(std::int32_t levels) : maxLevel(levels)
{
    // calloc leaves untouched pages to the kernel's zero page, so cells that a
    // mesh never reaches cost no memory.
    for (std::int32_t level = 0; level <= maxLevel; ++level) {
        // A failed calloc leaves that level null. FreeDeleter matches the calloc with free.
        counts[level].reset(static_cast<std::int32_t*>(std::calloc(CellsAt(level), sizeof(std::int32_t))));
    }
}

std::int32_t CellIndex(const Box3& box, const Point3& p, std::int32_t level)
{
    Box3 b = box;
    std::int32_t index = 0;
    for (std::int32_t l = 0; l < level; ++l) {
        const int d = b.OctantIndex(p);
        // Each level appends one base-8 digit. For example, octant 3 and then octant 5 give cell
        // 3*8+5 = 29 at level 2.
        index = index * 8 + d;
        b = b.OctantBox(d);
    }
    return index;
}

FlatOctreeStats ComputeFlatOctreeStats(const FlatOctree& flat)
{
    // rootCount reads the single level-0 cell, which holds every counted triangle.
    return {static_cast<std::int32_t>(flat.CellsAt(flat.maxLevel)), flat.counts[0][0], flat.nonEmptyCells, flat.maxLeafCount};
}

void PrintFlatOctreeStats(const FlatOctreeStats& s)
{
    std::printf("\n Used a Flat octree of %i Nodes\n\t %i Triangles\n\t %i Not Empty leafs\n\t %i Max Number of tri per leaf in the flat octree; \n",
                s.leafCells, s.rootCount, s.nonEmptyCells, s.maxLeafCount);
}
