// The builder's second pass: every triangle is stored in the run of every
// leaf whose cell holds one of its vertices, and every node's box grows over
// the vertices routed through it.
#pragma once

#include <cstdint>
#include <vector>

#include "shared/block_storage.h"
#include "shared/raw_octree.h"

// A stored triangle none of whose vertices lies in its leaf's cell: the
// leaf and the triangle's position in the leaf's run.
struct MisplacedTriangle {
    std::int32_t leaf;
    std::int32_t index;
};

// Reads the raw triangle file again and fills the leaves' runs (slot 0 of
// `storage`, reserved by AllocateOctree) in file order, whole blocks straight
// to their final place. Leaves that received fewer triangles than counted are
// reported, flushed and their count lowered. Every stored triangle is checked
// against its leaf's cell as it is stored; those outside are added to
// `misplaced`. Prints its messages; on a read or write failure prints why and
// returns false.
bool DistributeTriangles(BlockStorage& storage, const char* path, RawOctree& octree,
                         std::vector<MisplacedTriangle>& misplaced);

// Warns about each misplaced triangle still in its leaf's run, leaf by leaf
// and in run order.
void CheckCells(const RawOctree& octree, std::vector<MisplacedTriangle>& misplaced);
