// The flat octree: a complete octree of MaxLev levels below the root over the
// octree's box, holding per cell the number of triangles that touch it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "shared/box3.h"

struct FlatCellId {
    std::int32_t index;  //!< index within the level; children of i are 8i..8i+7
    std::int32_t level;  //!< 0 for the root
};

struct FreeDeleter {
    void operator()(std::int32_t* p) const { std::free(p); }
};

struct FlatOctree {
    explicit FlatOctree(std::int32_t levels);

    Box3 box;                 //!< the header box enlarged; empty until counted
    std::int32_t maxLevel;    //!< deepest level
    std::unique_ptr<std::int32_t[], FreeDeleter> counts[9];  //!< level L has 8^L zeroed entries
    std::int32_t nonEmptyCells = 0;  //!< cells of every level with a non-zero count, kept while counting
    std::int32_t maxLeafCount = 0;   //!< largest count at the deepest level, kept while counting

    // False when the count arrays could not be allocated.
    bool Allocated() const { return counts[maxLevel] != nullptr; }
    std::int64_t CellsAt(std::int32_t level) const { return std::int64_t{1} << (3 * level); }
    std::int32_t Count(FlatCellId c) const { return counts[c.level][c.index]; }
};

// The cell of `level` that holds p: the octant digits of the nested boxes,
// the root's first. Never fails; a point outside lands in an outermost cell.
std::int32_t CellIndex(const Box3& box, const Point3& p, std::int32_t level);

struct FlatOctreeStats {
    std::int32_t leafCells;      //!< cells at the deepest level
    std::int32_t rootCount;      //!< triangles counted
    std::int32_t nonEmptyCells;  //!< cells of every level with a non-zero count
    std::int32_t maxLeafCount;   //!< largest count at the deepest level
};

// The statistics of a counted flat octree, from the tallies kept while
// counting (scanning 19 million cells would cost more than the tallies).
FlatOctreeStats ComputeFlatOctreeStats(const FlatOctree& flat);
void PrintFlatOctreeStats(const FlatOctreeStats& stats);
