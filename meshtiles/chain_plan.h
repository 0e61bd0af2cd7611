// What a run of meshtiles is to do, decided before any program starts: the
// inputs (and which of them plyconvert must bring to Quorlan's dialect),
// the record variant, the programs' paths and the options passed on.
#pragma once

#include <string>
#include <vector>

#include "meshtiles/chain_variant.h"

struct ChainInput {
    std::string path;          //!< absolute
    bool convert = false;      //!< Quorlan would refuse it as it is
    bool plyName = true;       //!< ends in ".ply" (Quorlan takes any other name for a list of names)
    double bytes = 0;          //!< its size
};

struct ChainPlan {
    std::vector<ChainInput> inputs;
    std::string outdir;        //!< as given
    ChainVariant variant = ChainVariant::Plain;
    std::vector<std::string> tilesOptions;  //!< passed to octtiles as they are
    std::string budget;        //!< --budget, also for the workflow ("" when not given)
    std::string precision;     //!< --precision, also for the workflow ("" when not given)
    std::string up = "z";      //!< --up, also for the workflow
    std::string crs;           //!< --crs, also for the workflow ("" when not given)
    int threads = 0;           //!< --threads (0: the programs' default)
    int shards = 0;            //!< 0: one octree; else the workflow with this many shards
    bool shifted = false;      //!< every input goes through plyconvert --shift `shift`
    double shift[3] = {0, 0, 0};
    bool keep = false;
};

// A stage that refused: its name and what it (or meshtiles) said.
struct ChainFailure {
    std::string stage;
    std::string what;                  //!< meshtiles' one-line account
    std::vector<std::string> lines;    //!< the stage's own message
    bool interrupted = false;
};
