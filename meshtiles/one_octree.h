// The chain for one octree, run stage by stage in the scratch folder:
// plyconvert for each input Quorlan would refuse, Quorlan, Brantle and
// Morvane of the plan's variant, octprobe check of the raw and the indexed
// octree, then octtiles into scratch/tiles. The first stage that refuses
// ends the run.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "meshtiles/chain_plan.h"
#include "meshtiles/progress_display.h"

// True once scratch/tiles holds the tileset, with octtiles' summary lines in
// `summary`; false with `failure` naming the stage that refused.
bool RunOneOctree(const ChainPlan& plan, const std::string& scratch, std::FILE* log, ProgressDisplay& display,
                  std::vector<std::string>& summary, ChainFailure& failure);
