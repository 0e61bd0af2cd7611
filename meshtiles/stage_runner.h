// Runs one stage of the chain: one program, its output taken apart as it
// comes (stage_output.h), its progress shown (progress_display.h), its texts
// logged. Whether the stage succeeded is the caller's to judge: Quorlan ends
// a good run with status 1, every other program with 0.
#pragma once

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "meshtiles/chain_plan.h"
#include "meshtiles/child_process.h"
#include "meshtiles/progress_display.h"

enum class ProgressSource {
    None,            //!< the program tells nothing of how far it is
    InputBytes,      //!< the bytes it has read (/proc/PID/io) of `Stage::inputBytes`
    PrintedPercent,  //!< the percentages it prints, `Stage::passes` times 0 to 100
    WorkflowSteps,   //!< Snakemake's "N of M steps (P%) done"
};

struct Stage {
    std::string name;               //!< for the progress line and messages
    std::string subject;            //!< what it works on
    std::vector<std::string> argv;  //!< argv[0] is the program's path
    ProgressSource progress = ProgressSource::None;
    int passes = 1;
    double inputBytes = 0;
    double work = 0;                //!< in the unit of the rate: MB, millions of triangles; 0: no rate
    const char* unit = "";
    bool errorOnTerminal = false;   //!< standard error on a pseudo-terminal (octtiles shows progress there)
    std::function<void(const std::string&)> eachLine;  //!< if set, given every whole line it prints
};

struct StageResult {
    bool started = false;
    bool interrupted = false;          //!< the run was asked to stop while it ran
    ChildEnd end;
    StageFigures figures;              //!< as it ended (the fraction as last known)
    std::vector<std::string> message;  //!< what it said that explains a failure
    std::vector<std::string> lines;    //!< its last lines, both streams
    std::string why;                   //!< why it could not start
};

// Set (by a signal handler) when the run is to stop: the running program is
// sent SIGTERM and the stage ends as interrupted.
extern volatile std::sig_atomic_t StopRequested;

// Runs the stage in the folder `dir`. `log` (may be null) receives the
// command line, the thinned texts and the end.
StageResult RunStage(const Stage& stage, const std::string& dir, std::FILE* log, ProgressDisplay& display);

// Prints the stage's final line (the fraction at 1 and the rate over the
// whole stage when it succeeded) and tells whether it did: it started, was
// not interrupted or killed, and ended with the status `expected`. When it
// did not, `failure` says so, with the stage's own message.
bool Verdict(const Stage& stage, StageResult& result, int expected, ProgressDisplay& display, ChainFailure& failure);
