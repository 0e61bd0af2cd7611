// Cuts PLY meshes into spatial shards, each a PLY file in the dialect Quorlan
// reads, with bounded memory.
//
// Every triangle (faces are cut into fans) goes to the one shard whose grid
// cell holds its centroid; every vertex it uses goes with it, attributes and
// all, so a vertex on a shard border is stored in each shard that uses it.
//
// How: each input is first brought to Quorlan's dialect by the converter
// (which also refuses bad input, naming the line or element), then read
// through a memory map. One pass over the faces appends each triangle's three
// vertex numbers to a scratch file of its shard; then, shard by shard, a bit
// per vertex of one input marks the vertices the shard uses, which are copied
// in ascending order and renumbered by counting marks. Memory: one bit per
// vertex of the largest input plus a 64 KiB buffer per shard, whatever the
// face count; disk: the converted copy and 12 bytes per triangle of scratch.
// Nothing here prints.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "splitter/shard_grid.h"

struct SplitOptions {
    std::int32_t shards = 8;  //!< 1..4096; a file is open per shard at once (mind the open-file limit)
    bool colour = false;      //!< shards carry red, green, blue (uchar)
    bool confidence = false;  //!< shards carry a float confidence
    bool hasBox = false;      //!< the grid covers `min`..`max` instead of the vertices' box
    double min[3] = {0, 0, 0};
    double max[3] = {0, 0, 0};
};

struct SplitReport {
    ShardGrid grid;
    std::int64_t inputTriangles = 0;       //!< triangles of every input's faces
    std::int64_t shortFaces = 0;           //!< faces of fewer than three indices (no triangle)
    std::vector<std::int64_t> triangles;   //!< per shard
    std::vector<std::int64_t> vertices;    //!< per shard
    std::int64_t staleRemoved = 0;         //!< shard files of an earlier run removed
};

// "DIR/shard_007.ply" for shard 7.
std::string ShardFileName(const std::string& dir, std::int32_t shard);

// Splits the inputs into options.shards files in `dir` (made when missing),
// with the figures of the split in `report`. The shard files are written
// under temporary names and all renamed only at the end: on failure (false,
// with `why`) no shard file is written or changed, the scratch files are
// gone, and so are the folders this call made.
// Once the shards are in place, the shard files that an earlier run wrote
// beyond this run's count are removed, so that `dir` holds this run's shards
// alone; a file is taken for one only when both its name and its first bytes
// are those plysplit gives shard n. If one cannot be removed, the result is
// false although the new shards are in place.
bool SplitPly(const std::vector<std::string>& inputs, const std::string& dir, const SplitOptions& options,
              SplitReport& report, std::string& why);
