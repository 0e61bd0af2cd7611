// List mode: every named mesh in turn into one raw triangle file.
#pragma once

#include <string>
#include <vector>

#include "merger/merge_run.h"

// Creates the output, reads each name with the face loader (the strip loader
// when that fails), and writes the final header. A name that neither loader
// reads is counted in run.meshesLost and the run goes on. False, after a
// message, when the output cannot be written or a counter passes the 32-bit
// range.
bool MergeMeshList(const std::vector<std::string>& names, MergeRun& run);

// Creates run.outputName with its provisional header; false, after a message, on failure.
bool CreateOutput(MergeRun& run);

// Writes the final header and closes the output; false, after a message, on
// failure or when the run's counts do not fit the file's 32-bit count.
bool FinishOutput(MergeRun& run, const Box3& headerBox);

// False, after a message, when the output failed or a counter overflowed.
bool RunStillSound(MergeRun& run);
