// Where meshtiles finds the rest of the toolchain. Installed, every program
// lies beside it in one bin/ and the shared files (the workflow, the viewer)
// in ../share/<project>/; in the build tree each program lies in its own
// folder (build/merger/Quorlan, build/tiles/octtiles ...) and the shared
// files in the source tree it was built from.
#pragma once

#include <string>

// The folder holding the running meshtiles.
std::string OwnFolder();

// The path of the program `name` (Quorlan, BrantleColor, octtiles ...):
// beside meshtiles first, then in its build-tree folder. False, with `why`
// naming both places, when neither holds it.
bool FindProgram(const std::string& name, std::string& path, std::string& why);

// The folder holding workflow/ and config/: ../share/<project> beside an
// installed meshtiles, else the source tree. Empty when neither has them.
std::string WorkflowFolder();

// The command that shows a tileset folder in the viewer: the installed
// `view` (by its name alone when the PATH finds that one), or the source
// tree's tools/view.sh (relative to the current folder when inside it).
std::string ViewCommand();
