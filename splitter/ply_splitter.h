// Cuts PLY meshes into spatial shards, each a PLY file in the dialect Quorlan
// reads, with bounded memory: in one run, or shared among jobs (a plan, then
// one job per part of the faces, each writing its own part of every shard).
//
// Every triangle (faces are cut into fans) goes to the one shard whose grid
// cell holds its centroid; every vertex it uses goes with it, attributes and
// all, so a vertex on a shard border is stored in each shard that uses it.
// An input not already in Quorlan's dialect is first brought to it in a copy
// by the converter (which also refuses bad input, naming the line or
// element); one that is, is read in place. Nothing here prints.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "splitter/shard_grid.h"
#include "splitter/split_part.h"
#include "splitter/split_plan.h"

struct SplitReport {
    ShardGrid grid;
    std::int64_t inputTriangles = 0;       //!< triangles of the faces read
    std::int64_t shortFaces = 0;           //!< faces of fewer than three indices (no triangle)
    std::vector<std::int64_t> triangles;   //!< per shard
    std::vector<std::int64_t> vertices;    //!< per shard
    std::int64_t staleRemoved = 0;         //!< shard files of an earlier run removed
};

// Splits the inputs into options.shards files in `dir` (made when missing).
// The shard files are written under temporary names and all renamed only at
// the end: on failure (false, with `why`) no shard file is written or
// changed, the scratch files are gone, and so are the folders this call made.
// Once the shards are in place, the shard files that an earlier run wrote
// beyond this run's count are removed, so that `dir` holds this run's shards
// alone; a file is taken for one only when both its name and its first bytes
// are those plysplit gives shard n. If one cannot be removed, the result is
// false although the new shards are in place.
bool SplitPly(const std::vector<std::string>& inputs, const std::string& dir, const SplitOptions& options,
              SplitReport& report, std::string& why);

// Plans a split by `parts` jobs into the folder `dir`: its plan.json and the
// copies of inputs that need one. The folder is written whole under another
// name and takes its place only when complete; an existing one is replaced
// only when it holds nothing but such a plan. `report` gets the grid and the
// input's counts.
bool PlanSplitInto(const std::vector<std::string>& inputs, const std::string& dir, const SplitOptions& options,
                   std::int32_t parts, SplitReport& report, std::string& why);

// Writes part `part` of the plan in folder `planDir` into `dir`, as SplitPly
// writes a whole split: shard_NNN.ply for every shard of the plan.
bool SplitPart(const std::string& planDir, std::int32_t part, const std::string& dir, SplitReport& report,
               std::string& why);
