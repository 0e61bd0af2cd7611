// One part of a planned split: its range of faces, cut into fans, each
// triangle sent to the shard whose grid cell holds its centroid, and every
// vertex a shard's triangles use copied with it.
//
// How: one pass over the part's faces appends each triangle's three vertex
// numbers to a scratch file of its shard; then, shard by shard, a bit per
// vertex (of the span of vertices the part names) marks those the shard uses,
// which are copied in ascending order and renumbered by counting marks.
// Vertices are read through a fixed set of pages. Memory: the pages, a bit
// per vertex of that span and a 64 KiB buffer per shard, whatever the face
// count; disk: 12 bytes of scratch per triangle. Nothing here prints.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "splitter/split_plan.h"

struct PartFigures {
    std::vector<std::int64_t> triangles;  //!< per shard
    std::vector<std::int64_t> vertices;   //!< per shard
    std::int64_t inputTriangles = 0;      //!< of the part's faces
    std::int64_t shortFaces = 0;          //!< faces of fewer than three indices (no triangle)
};

// "DIR/shard_007.ply" for shard 7.
std::string ShardFileName(const std::string& dir, std::int32_t shard);

// The first bytes of the shard file that plysplit writes for shard s, up to
// its vertex count: what marks a file as one of its shards.
std::string ShardHeaderStart(std::int32_t s);

// Writes `part` of every shard of the plan into `dir` (which exists), with
// scratch files in the folder `work`. The shard files take their names only
// when all are complete; on failure (false, with `why`) none is written.
bool WritePart(const SplitPlan& plan, std::int32_t part, const std::string& dir, const std::string& work,
               PartFigures& figures, std::string& why);
