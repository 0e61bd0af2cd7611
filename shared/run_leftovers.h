// What a killed run leaves: temporary files and directories named after the
// process that made them, which the next run on the same output removes.
#pragma once

#include <string>

// Removes the files and directories in the folder `parent` (empty or ending
// in '/') named `prefix`PID or `prefix`PID-N whose process no longer runs.
// Those of running processes (a run on the same output right now) stay.
void RemoveLeftovers(const std::string& parent, const std::string& prefix);
