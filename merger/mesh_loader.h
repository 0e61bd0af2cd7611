// Loading one PLY mesh into raw triangles appended to the run's output.
#pragma once

#include "merger/merge_run.h"

// Reads a mesh whose polygons are a "face" element, triangulates every face as
// a fan, applies the clip box when clipping is on, grows the running box by
// every vertex and keeps the counters. Prints its messages. False when the
// file cannot be opened, lacks what is needed, holds a bad index or ends early.
bool ReadFaceMesh(const char* name, MergeRun& run, const Box3& clipBox);

// The same for a mesh of triangle strips, a "tristrips" element.
bool ReadStripMesh(const char* name, MergeRun& run, const Box3& clipBox);
