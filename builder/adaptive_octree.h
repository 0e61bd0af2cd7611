// Shaping the raw octree from the flat counts, reserving each leaf's run, and
// totalling the counts once the triangles are stored.
#pragma once

#include <cstdint>

#include "builder/flat_octree.h"
#include "shared/block_storage.h"
#include "shared/raw_octree.h"

// Sets the box and creates the root leaf (when the octree has no node yet),
// with room reserved for `reserve` nodes.
void CreateRawOctree(RawOctree& octree, std::int32_t reserve, const Box3& box);

// Splits node n, which covers flat cell `cell`, depth-first while a cell
// below MaxLev holds MaxTrianglesPerCell triangles or more, children in
// octant order, and gives every non-empty leaf a run in slot 0 sized for its
// count. Prints the warning for an overfull deepest cell. Returns false, after
// printing why, when the block file has no room left for a run.
bool AllocateOctree(RawOctree& octree, std::int32_t n, const FlatOctree& flat, FlatCellId cell,
                    BlockStorage& storage, const char* blockFileName);

// Sets every interior count below n to the sum of its children's; returns n's
// count, which can pass the 32-bit range (a triangle counts once per leaf it
// is stored in): the caller refuses that.
std::int64_t SumCounts(RawOctree& octree, std::int32_t n);
