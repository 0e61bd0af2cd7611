// The indexer's second pass: every leaf replaces the numbers of its foreign
// vertices by their owners' numbers, notes itself as a user in the owners'
// vertex records and neededNodes, keeps only its own vertices, and drops
// degenerate and repeated triangles.
#pragma once

#include <cstdint>

#include "formats/octree/indexed_octree.h"
#include "shared/block_storage.h"

// Notes that leaf `user` uses `vertex`, a record of leaf `owner`: appends
// `user` to the owner's neededNodes when it is not there yet and stores its
// position there in the first empty sharer slot. A vertex already shared with
// eight leaves, or a position above 254, has no slot left: the slot is not
// written (the neededNodes entry is still appended). True when a slot was
// written.
bool RecordSharer(IndexedVertex& vertex, IndexedNode& owner, std::int32_t user);

// Runs the whole second pass over slots 0 and 1 of `output`. Prints its lines
// (progress on standard error); false, after a message, when a run cannot be
// read or written, or when a leaf uses a vertex that its owner does not hold
// (only a damaged raw octree, named `rawName`, does that).
//
// Owners' records are read and written through a cache of this size (28 MiB
// of plain records by default, 32 of the others), so that each is read and
// written back about once rather than once for every leaf that uses it.
struct OwnerCacheSize {
    std::size_t leaves = 128;
    std::size_t records = 1024 * 1024;
};
bool UnifySharedVertices(BlockStorage& output, IndexedOctree& octree, const char* rawName,
                         const OwnerCacheSize& cacheSize = OwnerCacheSize{});
