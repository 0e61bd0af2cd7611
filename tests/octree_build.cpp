/*
 * Runs the external tools in a working folder to make octree files for the tests. Meshgen writes a
 * raw triangle file directly, or writes PLY files that Quorlan converts. Brantle then builds the
 * raw octree, and Morvane optionally indexes it. Records picks which build of each tool runs and
 * the letter placed before every extension. BuildOnce records the outcome in a Shared, so later
 * calls reuse the first attempt.
 */
#include "octree_build.h"

#include <filesystem>

namespace octree_build {

namespace {

struct Programs {
    const char* brantle;
    const char* morvane;
    const char* quorlanOption;  //!< selects the variant's records
    const char* meshgenOption;  //!< gives a generated PLY the variant's attribute
};

const Programs& ProgramsOf(Records records)
{
    static const Programs programs[] = {
        {BRANTLE_PLAIN_PATH, MORVANE_PLAIN_PATH, "", ""},
        {BRANTLE_COLOR_PATH, MORVANE_COLOR_PATH, "-c ", " --colour"},
        {BRANTLE_CONF_PATH, MORVANE_CONF_PATH, "-q ", " --confidence"},
    };
    // Rows are indexed by the enum's integer value, so their order must follow the order of the
    // Records enumerators.
    return programs[static_cast<int>(records)];
}

// Runs `program` with `args` in `dir`; false, with why, unless it ends with
// the status `expected`.
bool Step(const std::string& dir, const char* name, const std::string& program, const std::string& args, int expected,
          testutil::RunResult& run, std::string& why)
{
    run = testutil::Run(dir, program + " " + args);
    if (run.status == expected) return true;
    // The failure message carries the exact arguments, folder, actual status and both captured
    // streams, so a broken step can be rerun by hand.
    why = std::string(name) + " " + args + " (in " + dir + ") ended with status " + std::to_string(run.status) +
          ", not " + std::to_string(expected) + ":\n" + run.out + run.err;
    return false;
}

}  // namespace

const char* Letter(Records records)
{
    // Plain records get no letter; for example Colour with name "m" gives base "m.c", hence
    // m.craw, m.croct and m.coct.
    return records == Records::Colour ? "c" : records == Records::Confidence ? "q" : "";
}

bool Meshgen(const std::string& dir, const std::string& args, std::string& why)
{
    testutil::RunResult run;
    return Step(dir, "meshgen", MESHGEN_PATH, args, 0, run, why);
}

bool Build(const std::string& dir, const Options& options, Built& built, std::string& why)
{
    std::filesystem::create_directories(dir);
    const Programs& programs = ProgramsOf(options.records);
    // The programs are given names within the folder, as a user in it would.
    const std::string base = options.name + "." + Letter(options.records);
    const std::string raw = base + "raw", rawOctree = base + "roct";
    built.raw = dir + "/" + raw;
    built.rawOctree = dir + "/" + rawOctree;
    built.octree = dir + "/" + base + "oct";
    if (!options.ply) {
        // Without PLY input, meshgen writes the raw triangle file itself and Quorlan is skipped.
        if (!Meshgen(dir, options.meshgen + " " + raw, why)) return false;
    } else {
        std::string inputs;
        if (!options.meshgen.empty()) {
            inputs = options.name + ".ply";
            if (!Meshgen(dir, options.meshgen + programs.meshgenOption + " " + inputs, why)) return false;
        }
        // Extra PLY names follow the generated one, separated by spaces; with no meshgen options
        // they alone are Quorlan's inputs.
        for (const std::string& more : options.morePly) inputs += (inputs.empty() ? "" : " ") + more;
        // A completed run of Quorlan ends with status 1; it always writes mesh.raw (of its variant).
        if (!Step(dir, "Quorlan", QUORLAN_PATH, programs.quorlanOption + inputs, 1, built.quorlan, why)) return false;
        const std::string written = dir + "/mesh." + Letter(options.records) + "raw";
        std::error_code ec;
        // Rename only when the names differ; with name "mesh" the written file already is
        // built.raw, and ec stays clear.
        if (written != built.raw) std::filesystem::rename(written, built.raw, ec);
        // The comma expression stores the reason and then returns false.
        if (ec) return why = written + " cannot be renamed: " + ec.message(), false;
    }
    if (!Step(dir, "Brantle", programs.brantle, raw, 0, built.brantle, why)) return false;
    // With index off, success ends after Brantle and built.morvane is left untouched.
    return !options.index || Step(dir, "Morvane", programs.morvane, rawOctree, 0, built.morvane, why);
}

const Shared& BuildOnce(Shared& shared, const std::string& dir, const Options& options)
{
    // tried is set before building, so a failed build is not retried; callers check ok and read
    // why.
    if (shared.tried) return shared;
    shared.tried = true;
    // Leftovers from earlier runs are removed, so every file found afterwards comes from this
    // build.
    std::filesystem::remove_all(dir);
    shared.ok = Build(dir, options, shared.built, shared.why);
    return shared;
}

}  // namespace octree_build
