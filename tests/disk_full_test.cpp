// A full disk: every program's writes fail at several points (a file-size
// limit with SIGXFSZ ignored, so a write past the limit fails with EFBIG).
// Each program must then name the file it could not write and end with a
// failure status: -1 (255) for the pipeline, any non-zero for the tools.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "octree_build.h"
#include "test_util.h"

namespace {

using testutil::RunResult;

// Runs `command` in `dir` under a file-size limit of `limit` bytes (-1: none)
// with SIGXFSZ ignored; an ignored signal stays ignored across exec. Standard
// output comes back through a pipe, which the limit does not reach.
RunResult RunLimited(const std::string& dir, const std::string& command, long limit)
{
    const std::string prlimit = limit < 0 ? "" : "prlimit --fsize=" + std::to_string(limit) + " ";
    const std::string full = "cd '" + dir + "' && trap '' XFSZ && exec " + prlimit + command + " 2>/dev/null";
    FILE* p = popen(full.c_str(), "r");
    RunResult r{-1, {}, {}};
    if (!p) return r;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
    const int raw = pclose(p);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return r;
}

struct Case {
    const char* name;
    std::string command;             //!< run in a directory of its own below the inputs
    std::vector<std::string> files;  //!< what it writes, in the directory it runs in
    int doneStatus;                  //!< status of a complete run
    bool pipeline;                   //!< a failed write must end with -1 (255)
};

class DiskFull : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new std::string(std::filesystem::path(TEST_WORK_DIR) / "DiskFull");
        why_ = new std::string;
        std::filesystem::remove_all(*dir_);
        std::filesystem::create_directories(*dir_);
        // A torus of a few leaves' worth of blocks, and an empty mesh, through the pipeline.
        octree_build::Built built;
        built_ = octree_build::Meshgen(*dir_, "--triangles 3000 torus.ply", *why_) &&
                 octree_build::Build(*dir_, {.meshgen = "--triangles 3000", .name = "torus"}, built, *why_) &&
                 octree_build::Build(*dir_, {.meshgen = "--triangles 0", .name = "empty"}, built, *why_);
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        delete why_;
    }

    static std::string* dir_;
    static bool built_;  //!< the inputs above are there; else why_ says what failed
    static std::string* why_;
};
std::string* DiskFull::dir_ = nullptr;
bool DiskFull::built_ = false;
std::string* DiskFull::why_ = nullptr;

TEST_F(DiskFull, TheLimitReachesTheProgramWithTheSignalIgnored)
{
    const RunResult r = RunLimited(*dir_, "grep -E 'SigIgn' /proc/self/status", 1000);
    ASSERT_EQ(r.status, 0);
    const unsigned long long ignored = std::strtoull(r.out.c_str() + r.out.find(':') + 1, nullptr, 16);
    EXPECT_TRUE(ignored & (1ull << (SIGXFSZ - 1))) << r.out;
}

TEST_F(DiskFull, EveryProgramNamesTheFileAndFails)
{
    ASSERT_TRUE(built_) << *why_;
    // The indexer's map lists its block files by name: a long basename makes
    // it the largest file of an empty mesh's octree, and so the one that a
    // limit between the two reaches alone.
    const std::string longName(120, 'n');
    const Case cases[] = {
        {"Quorlan", QUORLAN_PATH " ../torus.ply", {"mesh.raw"}, 1, true},
        {"Brantle", BRANTLE_PATH " ../torus.raw out", {"out.roctb", "out.roct"}, 0, true},
        {"Brantle of no triangle", BRANTLE_PATH " ../empty.raw out", {"out.roctb", "out.roct"}, 0, true},
        {"Morvane", MORVANE_PATH " ../torus.roct out", {"out.voct", "out.toct", "out.oct", "out.bm"}, 0, true},
        {"Morvane of no triangle", MORVANE_PATH " ../empty.roct " + longName,
         {longName + ".voct", longName + ".toct", longName + ".oct", longName + ".bm"}, 0, true},
        {"plyconvert", PLYCONVERT_PATH " ../torus.ply out.ply", {"out.ply"}, 0, false},
        {"octprobe export", OCTPROBE_PATH " export ../torus.oct out.ply", {"out.ply"}, 0, false},
        {"octprobe export of a raw octree", OCTPROBE_PATH " export ../torus.roct out.ply", {"out.ply"}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string runDir = *dir_ + "/" + c.name;
        std::filesystem::create_directories(runDir);
        const RunResult done = RunLimited(runDir, c.command, -1);
        ASSERT_EQ(done.status, c.doneStatus) << done.out;
        std::vector<long> sizes;
        for (const std::string& f : c.files) sizes.push_back(static_cast<long>(std::filesystem::file_size(runDir + "/" + f)));

        // At once, within the first bytes, and halfway through and one byte
        // short of every file.
        std::set<long> limits = {0, 20};
        for (const long s : sizes) {
            if (s > 0) limits.insert({s / 2, s - 1});
        }
        for (const long limit : limits) {
            if (limit >= *std::max_element(sizes.begin(), sizes.end())) continue;
            for (const std::string& f : c.files) std::filesystem::remove(runDir + "/" + f);
            const RunResult r = RunLimited(runDir, c.command, limit);
            SCOPED_TRACE("limit " + std::to_string(limit) + "\n" + r.out);
            if (c.pipeline) EXPECT_EQ(r.status, 255);
            else EXPECT_NE(r.status, 0);
            // It names one of the files that the limit cuts short.
            bool named = false;
            for (std::size_t k = 0; k < c.files.size(); ++k) named |= sizes[k] > limit && r.out.find(c.files[k]) != std::string::npos;
            EXPECT_TRUE(named);
        }
    }
}

}  // namespace
