// `check` on an indexed octree: the octree file's links and node records,
// the runs in the vertex and triangle files against each other and against
// the block map, and every vertex and triangle against the cells: each vertex
// stored once, in the leaf whose cell holds it; each number naming a stored
// vertex; each triangle kept once, by the owner of its smallest-code vertex;
// sharer slots and needed-node lists agreeing with the triangles. Reads one
// leaf and one neighbour at a time; facts that span leaves are reduced to
// per-leaf ones (disjoint number ranges, disjoint cells).
#pragma once

#include "probe/findings.h"
#include "probe/octree_files.h"

void CheckIndexedOctreeFiles(const OctreeFiles& files, Findings& findings);
