// An octree of a generated mesh, built by the programs as a user runs them:
// meshgen writes the mesh (the raw triangle file itself, or a PLY file that
// Quorlan merges), then Brantle and Morvane of the record variant. Every
// test that needs an octree of a generated mesh builds it here.
#pragma once

#include <string>
#include <vector>

#include "test_util.h"

namespace octree_build {

enum class Records { Plain, Colour, Confidence };

// The letter in front of the variant's extensions: "", "c" or "q".
const char* Letter(Records records);

// Defaults for every member, so that a test names only what it sets ({.meshgen = ...}).
struct Options {
    std::string meshgen = "";               //!< meshgen's options of shape and size
    Records records = Records::Plain;
    bool ply = false;                       //!< meshgen writes NAME.ply (with the variant's attribute) for Quorlan,
                                            //!< not the raw file; none when `meshgen` is empty
    std::vector<std::string> morePly = {};  //!< further PLY files in the folder that Quorlan merges (after NAME.ply)
    std::string name = "mesh";              //!< every file's base name
    bool index = true;                      //!< run Morvane too; false stops at the raw octree
};

struct Built {
    std::string raw;        //!< the raw triangle file
    std::string rawOctree;  //!< the raw octree (its blocks in the same name + "b")
    std::string octree;     //!< the indexed octree (.voct, .toct, .bm beside it)
    testutil::RunResult quorlan{-1, {}, {}}, brantle{-1, {}, {}}, morvane{-1, {}, {}};  //!< status -1: not run
};

// Builds in `dir` (made when missing). False, with `why` naming the program
// that failed and what it printed.
bool Build(const std::string& dir, const Options& options, Built& built, std::string& why);

// Runs meshgen with `args` in `dir`; false, with `why`, when it fails.
bool Meshgen(const std::string& dir, const std::string& args, std::string& why);

// A build shared by several tests, made on first use. A failed build stays
// failed, with its reason: each test that needs it asserts `ok` and fails at
// once with `why`, and nothing builds it again.
struct Shared {
    bool tried = false, ok = false;
    std::string why;
    Built built;
};

// Builds into `dir`, emptied first, unless `shared` was tried already.
const Shared& BuildOnce(Shared& shared, const std::string& dir, const Options& options);

}  // namespace octree_build
