// A program's body run so that whatever a library throws (a file system
// error on a path that loops, memory running out) ends the run with a
// message on standard output and status 1, never with an abort.
#pragma once

#include <cstdio>
#include <exception>

inline int RunCatching(int (*run)(int, char**), int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::printf("Error: %s\n", e.what());
        return 1;
    }
}
