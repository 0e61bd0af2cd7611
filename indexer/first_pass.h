// The indexer's first pass: every leaf gets a range of vertex numbers, lists
// the distinct positions of its raw triangles (own ones, in its cell, first),
// keeps each crossing triangle only if it owns the triangle's smallest-code
// vertex, and writes its vertex and triangle runs.
#pragma once

#include <cstdint>

#include "formats/octree/cell_codes.h"
#include "formats/octree/indexed_octree.h"
#include "shared/block_storage.h"
#include "shared/raw_octree.h"

// Room between consecutive leaves' ranges beyond their triangle counts.
constexpr std::int32_t RangeSlack = 4096;

// Sizes the indexed octree to the raw one, copies its shape and box, and gives
// every leaf its range: rangeEnd = rangeBegin + T + 4096, the next leaf
// beginning 4096 further; `maxRange` is where the leaf after the last would
// begin. Prints the ranges line and the pass's heading. False, after a
// message, when the numbers would pass 2^31 - 1.
bool AssignRanges(const RawOctree& raw, IndexedOctree& octree, std::int64_t& maxRange);

// Runs the whole first pass over the raw octree, whose block file is slot 0
// of `input`, into slots 0 (vertices) and 1 (triangles) of `output`. Prints
// its lines (progress on standard error); false, after a message, when a run
// cannot be read or written or a limit is passed. `rawName` names the raw
// octree in messages.
bool IndexLeaves(BlockStorage& input, const RawOctree& raw, BlockStorage& output, IndexedOctree& octree,
                 const char* rawName);
