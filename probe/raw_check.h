// `check` on a raw octree: the octree file's links, levels and counts, the
// leaves' runs in the block file, and every stored triangle against the
// cells: it touches its leaf's cell, and every leaf whose cell holds one of
// its vertices stores it too. Reads one leaf and one neighbour at a time.
#pragma once

#include "formats/octree/octree_files.h"
#include "shared/findings.h"

void CheckRawOctreeFiles(const OctreeFiles& files, Findings& findings);
