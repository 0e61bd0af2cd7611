// `check` on an indexed octree: the octree file's links and node records,
// the runs in the vertex and triangle files against each other and against
// the block map, and every vertex and triangle against the cells: each vertex
// stored once, in the leaf whose cell holds it; each number naming a stored
// vertex; each triangle kept once, by the owner of its smallest-code vertex;
// sharer slots and needed-node lists agreeing with the triangles. Reads one
// leaf and one neighbour at a time; facts that span leaves are reduced to
// per-leaf ones (disjoint number ranges, disjoint cells).
#pragma once

#include "formats/octree/octree_files.h"
#include "shared/findings.h"

// `threads` check the leaves at once, each a run of consecutive leaves with
// files of its own; the findings are the same as one thread's, in the same
// order.
void CheckIndexedOctreeFiles(const OctreeFiles& files, Findings& findings, int threads = 1);
