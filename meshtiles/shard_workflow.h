// The sharded build: the Snakemake workflow (workflow/Snakefile) runs in
// the scratch folder (plysplit, per shard Quorlan, Brantle, Morvane and
// octtiles, then octjoin), octprobe checks the joined tileset, and the
// tileset's files (the root and each shard's tiles, at the same relative
// paths) are gathered into scratch/tileset; the rest stays behind as
// intermediates.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "meshtiles/chain_plan.h"
#include "meshtiles/progress_display.h"

// True with the gathered tileset's path in `result` and octjoin's summary
// in `summary`; false with `failure` naming the stage that refused.
bool RunShardWorkflow(const ChainPlan& plan, const std::string& scratch, std::FILE* log, ProgressDisplay& display,
                      std::vector<std::string>& summary, std::string& result, ChainFailure& failure);
