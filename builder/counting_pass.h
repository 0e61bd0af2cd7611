// The builder's first pass: counts, for every cell of the flat octree, the
// triangles with at least one vertex in it.
#pragma once

#include "builder/flat_octree.h"
#include "shared/box3.h"

// The octree's box for a raw file's header box: enlarged by 1% of its extent,
// and on every axis where that enlargement rounds away the maximum moves to
// the next float up, so every vertex inside the header box lies strictly
// inside. An empty header box is only enlarged. False when the box is not
// finite or so large that cell centres would overflow.
bool OctreeBoxFor(const Box3& header, Box3& box);

// Reads the whole raw triangle file once, sets flat.box and fills the counts.
// Prints its messages; on any failure (unopenable or short file, a box that
// is not finite, a vertex 0 outside the box) prints why and returns false.
bool CountTriangles(const char* path, FlatOctree& flat);
