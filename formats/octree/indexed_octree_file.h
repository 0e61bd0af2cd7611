// Completing the node records and writing the indexed octree file: the node
// count, the box, the links as the raw octree holds them, then one record per
// node (box, vertex and triangle runs, subtree totals, local vertices, range,
// neededNodes).
#pragma once

#include <cstdint>
#include <string>

#include "formats/octree/indexed_octree.h"

struct SubtreeTotals {
    std::int64_t vertices = 0;
    std::int64_t triangles = 0;
};

// Sets the subtree totals of n and every node below it, and the box of every
// interior node to the union of its children's boxes, leaving out children
// without vertices or whose box is flat on some axis. Returns n's totals.
SubtreeTotals SummarizeSubtree(IndexedOctree& octree, std::int32_t n);

// Writes the octree file, truncating an existing one. False when it cannot be
// created or written.
bool WriteIndexedOctree(const IndexedOctree& octree, const char* path);

enum class IndexedOctreeRead { Ok, CannotOpen, Corrupt };

// Reads an octree file whole into links, box and node records. Corrupt, with
// `why`, when the file is shorter or longer than its records say, a list
// length is negative or runs past the end, or the links are not one tree
// (CheckOctreeLinks). Never reads past the file's end and never allocates
// more than the file's length justifies; the node records are not judged.
IndexedOctreeRead ReadIndexedOctree(const char* path, IndexedOctree& octree, std::string& why);
