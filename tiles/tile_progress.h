// How far octtiles' walk over the octree has come, for a person watching:
// "octtiles: 532 of 1449 nodes (36%), 121 nodes/s, 4.4 s" on one line of
// standard error, rewritten in place at most once a second. Only when
// standard error is a terminal: on a pipe or in a file nothing is printed,
// so logs and the summary that scripts read stay as they were.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>

class TileProgress {
public:
    // `total`: the octree's nodes; the walk visits each once. `out` is
    // standard error but in tests.
    explicit TileProgress(std::int64_t total, std::FILE* out = stderr);

    // One more node done. Safe from any thread; prints when a second has
    // passed since the last line (a thread that finds another printing
    // leaves it to that one).
    void NodeDone();

    // Erases the line, when one was printed, so that what follows starts
    // at the left margin.
    void Clear();

private:
    std::int64_t total_;
    std::FILE* out_;
    bool terminal_;
    std::atomic<std::int64_t> done_{0};
    std::mutex mutex_;
    std::chrono::steady_clock::time_point start_, last_;
    bool printed_ = false;
};
