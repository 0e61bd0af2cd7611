// The builder's second pass: every triangle is stored in the run of every
// leaf whose cell holds one of its vertices, and every node's box grows over
// the vertices routed through it.
#pragma once

#include "shared/block_storage.h"
#include "shared/raw_octree.h"

// Reads the raw triangle file again and fills the leaves' runs (slot 0 of
// `storage`, reserved by AllocateOctree) in file order, whole blocks straight
// to their final place. Leaves that received fewer triangles than counted are
// reported, flushed and their count lowered. Prints its messages; on a read
// or write failure prints why and returns false.
bool DistributeTriangles(BlockStorage& storage, const char* path, RawOctree& octree);

// Reads every leaf back and warns about each stored triangle none of whose
// vertices lies in the leaf's cell. False, after a message, when a run cannot
// be read.
bool CheckCells(BlockStorage& storage, const RawOctree& octree);
