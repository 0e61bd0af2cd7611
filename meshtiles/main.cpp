// meshtiles: from PLY meshes to a 3D Tiles tileset in one command. Runs the
// toolchain's programs one after another in a scratch folder beside OUTDIR
// (plyconvert where Quorlan would refuse a file, Quorlan, Brantle, Morvane,
// octprobe check, octtiles; or the sharded Snakemake workflow), shows one
// progress line per stage, and leaves either the finished tileset in OUTDIR
// or nothing at all.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "meshtiles/chain_plan.h"
#include "meshtiles/input_dialect.h"
#include "meshtiles/input_shift.h"
#include "meshtiles/one_octree.h"
#include "meshtiles/program_paths.h"
#include "meshtiles/progress_display.h"
#include "meshtiles/scratch_folder.h"
#include "meshtiles/shard_workflow.h"
#include "meshtiles/stage_runner.h"
#include "formats/geo/geo_frame.h"
#include "formats/gltf/up_axis.h"
#include "shared/catching_main.h"
#include "shared/command_line.h"

namespace fs = std::filesystem;

namespace {

// The text PrintUsage shows for --help and UsageError refers to; each option it lists has a branch
// in ParseCommandLine, so a new option needs both.
const char* const Usage =
    "usage: meshtiles [options] INPUT.ply... OUTDIR\n"
    "Makes the 3D Tiles tileset OUTDIR from PLY meshes (any dialect plyconvert\n"
    "reads): plyconvert where Quorlan would refuse a file, Quorlan, Brantle,\n"
    "Morvane, octprobe check of both octrees, then octtiles. Everything runs in a\n"
    "scratch folder beside OUTDIR; OUTDIR appears only when every stage succeeded.\n"
    "  --colour            colour records (red, green, blue per vertex)\n"
    "  --confidence        confidence records\n"
    "  --auto              what the inputs hold: colour when every input has\n"
    "                      colours, else confidence when every one has them\n"
    "                      (default: plain records)\n"
    "  --keep              keep the intermediate files (the scratch folder, named\n"
    "                      at the end) and the log of the programs' own texts\n"
    "  --budget N          octtiles: at most N triangles per stand-in tile\n"
    "  --precision P       octtiles: round positions to a lattice of step at most P\n"
    "                      (default: 1/16 of the mean edge); with --shards, give\n"
    "                      it so that every shard rounds to one lattice\n"
    "  --up AXIS           octtiles: the model's axis that points up (x, y, z, -x,\n"
    "                      -y, -z; default z), turned onto +z by the root transform\n"
    "  --crs CODE          octtiles: the model's coordinates are in this map system\n"
    "                      (EPSG:32632, or any text PROJ takes): the tileset is\n"
    "                      placed on the WGS 84 globe, in metres; checked before\n"
    "                      the first stage\n"
    "  --threads N         octtiles: N tiles at a time (--shards: N jobs at a time)\n"
    "  --no-compress       octtiles: plain buffers (compressed by default;\n"
    "                      --compress is still taken)\n"
    "  --offset X,Y,Z      octtiles: place the tileset at X,Y,Z\n"
    "  --offset FILE         (or at the offset plyconvert --shift-file wrote,\n"
    "                        read before the first stage; X Y Z as three\n"
    "                        words is taken too)\n"
    "  --shards N          build through the Snakemake workflow in N spatial shards\n"
    "                      joined under one root (workflow/Snakefile)\n"
    "Inputs with double coordinates, or 16384 or more from the origin (where a\n"
    "float's step passes 1 mm), are shifted near it before they become float, by\n"
    "one shift for all (plyconvert --shift auto's, of the first input; printed);\n"
    "the tileset's root adds it back, and --offset on top of it.\n"
    "OUTDIR must not exist: meshtiles never replaces anything.\n"
    "Status: 0 done, 1 a stage refused (nothing is left behind), 2 usage.\n";

// The program's name and usage, given to every PrintUsage and UsageError call so that each message
// names meshtiles and points to the usage.
const CommandLine Line = {"meshtiles", Usage};

// The word as a shell reads it back: quoted unless it is plain.
std::string Quoted(const std::string& word)
{
    // A word made only of these characters goes back bare. An empty word, or one with any other
    // character, is wrapped in single quotes.
    if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./-+,:@") ==
                             std::string::npos)
        return word;
    std::string q = "'";
    // A single quote inside cannot be quoted, so it closes the quoting, adds an escaped quote and
    // reopens it. For example, it's becomes 'it'\''s' and my tiles becomes 'my tiles'.
    for (const char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The handler only sets the flag. Run reads StopRequested after the stages end, to tell a stop
// from a refusal and to return 130.
void Stop(int) { StopRequested = 1; }

void CatchStops()
{
    // Value-initialised, so sa_flags is 0. The one handler serves SIGINT, SIGTERM and SIGHUP, and
    // it is installed only after parsing and the path checks, so a stop before then ends the
    // program at once.
    struct sigaction action {};
    action.sa_handler = Stop;
    sigemptyset(&action.sa_mask);
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &action, nullptr);
}

// The line octtiles' summary starts with ("mesh.oct -> tiles: 9 tiles, ...")
// told of OUTDIR instead of the scratch folder's "tiles".
std::vector<std::string> Summary(const std::vector<std::string>& lines, const std::string& outdir)
{
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        const std::size_t at = line.find(" -> tiles: ");
        // out.empty() holds only for the first line, so only that line can change, and only when
        // it holds " -> tiles: " (11 characters). With OUTDIR city, "mesh.oct -> tiles: 9 tiles,
        // ..." becomes "city: 9 tiles, ...". Every other line passes unchanged.
        out.push_back(out.empty() && at != std::string::npos ? outdir + ": " + line.substr(at + 11) : line);
    }
    return out;
}

// Auto stands only until ChooseVariant resolves it from what the inputs hold.
enum class VariantChoice { Plain, Colour, Confidence, Auto };

// The command line into `plan`; 0 to go on, else the status to end with.
int ParseCommandLine(int argc, char** argv, ChainPlan& plan, VariantChoice& choice, std::vector<std::string>& inputs)
{
    // Counts every variant option, even the same one given twice, so "--colour --colour" is
    // refused as well once the loop ends.
    int variants = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        long n = 0;
        if (AsksForHelp(argv[i])) {
            PrintUsage(Line);
            // -1 is not a status: Run turns it into 0 after the usage has been printed.
            return -1;
        } else if (a == "--colour" || a == "--color" || a == "--confidence" || a == "--auto") {
            ++variants;
            // The last variant option sets `choice`, but more than one is refused after the loop
            // anyway.
            choice = a == "--auto" ? VariantChoice::Auto : a == "--confidence" ? VariantChoice::Confidence : VariantChoice::Colour;
        } else if (a == "--keep") {
            plan.keep = true;
        } else if (a == "--compress" || a == "--no-compress") {
            // Passed on to octtiles as typed; both are refused with --shards after the loop.
            plan.tilesOptions.push_back(a);
        } else if (a == "--budget") {
            if (!NextCount(argc, argv, i, 1, 100000000, n)) return UsageError(Line, "--budget needs a triangle count");
            // Passed on as the number read, not as typed: the workflow's
            // settings are YAML, which reads 0100 as octal.
            plan.budget = std::to_string(n);
            plan.tilesOptions.insert(plan.tilesOptions.end(), {a, plan.budget});
        } else if (a == "--precision") {
            double p = 0;
            // !(p > 0) refuses NaN as well as zero and negative lengths.
            if (!NextNumber(argc, argv, i, p) || !(p > 0)) return UsageError(Line, "--precision needs a length above 0");
            // As a number that JSON and every program read alike (".5" or
            // "0x1p-4" are not JSON).
            char text[32];
            // %.17g keeps enough digits for the double to read back exactly. For example, ".5"
            // becomes "0.5".
            std::snprintf(text, sizeof text, "%.17g", p);
            plan.precision = text;
            plan.tilesOptions.insert(plan.tilesOptions.end(), {a, plan.precision});
        } else if (a == "--up") {
            UpAxis up;
            // ParseUpAxis only validates the word; `i` has already moved to it, so argv[i] below
            // is the axis as typed.
            if (i + 1 >= argc || !ParseUpAxis(argv[++i], up)) return UsageError(Line, "--up needs x, y, z, -x, -y or -z");
            plan.up = argv[i];
            plan.tilesOptions.insert(plan.tilesOptions.end(), {a, plan.up});
        } else if (a == "--crs") {
            std::string why;
            // Refuses an empty word here, before PROJ is asked about it.
            if (i + 1 >= argc || argv[i + 1][0] == '\0') return UsageError(Line, "--crs needs a coordinate system (EPSG:32632)");
            plan.crs = argv[++i];
            // PROJ's refusal now, not after every other stage has run.
            if (!CheckSourceSystem(plan.crs, why)) return UsageError(Line, "--crs: " + why);
            plan.tilesOptions.insert(plan.tilesOptions.end(), {a, plan.crs});
        } else if (a == "--threads") {
            if (!NextCount(argc, argv, i, 1, 64, n)) return UsageError(Line, "--threads needs a count from 1 to 64");
            plan.threads = static_cast<int>(n);
            plan.tilesOptions.insert(plan.tilesOptions.end(), {a, std::to_string(n)});
        } else if (a == "--shards") {
            if (!NextCount(argc, argv, i, 1, 4096, n)) return UsageError(Line, "--shards needs a count from 1 to 4096");
            // Any count from 1 up selects the workflow in Run; left unset, the plan's shards is
            // not above 0 and the single-octree chain runs.
            plan.shards = static_cast<int>(n);
        } else if (a == "--offset") {
            OffsetArgument given;
            std::string why;
            // Reads from the word after --offset and reports in given.words how many words it
            // took: one for X,Y,Z or a file, three for X Y Z.
            if (!ParseOffsetArgument(argc, argv, i + 1, given, why))
                return UsageError(Line, "--offset needs X,Y,Z or a file: " + why);
            // A file is read now, not by octtiles after every other stage,
            // and octtiles gets the numbers read (printed to round-trip).
            if (!given.file.empty() && !ReadOffsetFile(given.file, given.xyz, why))
                return UsageError(Line, "--offset needs X,Y,Z or a file holding three numbers: " + why);
            char xyz[96];
            // Whatever form was given, octtiles always gets the three numbers as X,Y,Z.
            std::snprintf(xyz, sizeof xyz, "%.17g,%.17g,%.17g", given.xyz[0], given.xyz[1], given.xyz[2]);
            plan.tilesOptions.insert(plan.tilesOptions.end(), {a, xyz});
            // Skips the words the offset consumed so the loop does not take them for inputs.
            i += given.words;
        } else if (a.size() > 1 && a[0] == '-') {
            return UsageError(Line, "unknown option: " + a);
        } else {
            inputs.push_back(a);
        }
    }
    // The last plain word is OUTDIR, wherever the options stand, so at least two plain words are
    // needed.
    if (inputs.size() < 2) return UsageError(Line, "one or more PLY files and an output folder are needed");
    if (variants > 1) return UsageError(Line, "--colour, --confidence and --auto exclude one another");
    // Matches the option words kept in tilesOptions; their values there are numbers, so they
    // cannot match by accident.
    if (plan.shards > 0)
        for (const std::string& o : plan.tilesOptions)
            if (o == "--compress" || o == "--no-compress" || o == "--offset")
                return UsageError(Line, o + " is not available with --shards");
    plan.outdir = inputs.back();
    inputs.pop_back();
    while (plan.outdir.size() > 1 && plan.outdir.back() == '/') plan.outdir.pop_back();
    if (plan.outdir.empty() || plan.outdir == "/") return UsageError(Line, "the output folder needs a name");
    return 0;
}

// Refusals that need no program: an OUTDIR that exists, an input that
// cannot be read. Fills the plan's inputs; false after a message.
bool CheckPaths(const std::vector<std::string>& names, ChainPlan& plan)
{
    struct stat st;
    // lstat, so even a dangling link named OUTDIR counts as existing and is refused.
    if (::lstat(plan.outdir.c_str(), &st) == 0) {
        std::printf("meshtiles: %s exists already; meshtiles never replaces anything: name a new folder\n", plan.outdir.c_str());
        return false;
    }
    for (const std::string& name : names) {
        // stat follows links. Each input must be a regular file this user may read, and the first
        // one refused ends the check.
        const char* refused = ::stat(name.c_str(), &st) != 0       ? std::strerror(errno)
                              : !S_ISREG(st.st_mode)               ? "not a file"
                              : ::access(name.c_str(), R_OK) != 0 ? std::strerror(errno)
                                                                  : nullptr;
        if (refused) {
            std::printf("meshtiles: cannot read %s: %s\n", name.c_str(), refused);
            return false;
        }
        ChainInput in;
        // Absolute and normalised, so the path stays valid from the scratch folder the stages run
        // in.
        in.path = fs::absolute(name).lexically_normal().string();
        in.bytes = static_cast<double>(st.st_size);
        // Matches only a lowercase ".ply" ending after at least one other character. RunOneOctree
        // uses this to decide whether an input needs a link.
        in.plyName = name.size() > 4 && name.compare(name.size() - 4, 4, ".ply") == 0;
        plan.inputs.push_back(in);
    }
    return true;
}

// The variant (asked for, or with --auto what every input holds) and which
// inputs Quorlan would refuse for it; returns the reason for an --auto choice.
std::string ChooseVariant(VariantChoice choice, ChainPlan& plan)
{
    std::string because;
    // Auto lands on Plain here and is replaced below once the inputs are examined.
    plan.variant = choice == VariantChoice::Colour       ? ChainVariant::Colour
                   : choice == VariantChoice::Confidence ? ChainVariant::Confidence
                                                         : ChainVariant::Plain;
    if (choice == VariantChoice::Auto) {
        bool colour = true, confidence = true;
        for (const ChainInput& in : plan.inputs) {
            // Examined as Plain only to learn which fields the file holds; one input without
            // colours is enough to rule colour out.
            const InputDialect d = ExamineInput(in.path, ChainVariant::Plain);
            colour = colour && d.colour;
            confidence = confidence && d.confidence;
        }
        // When every input has both, colour wins over confidence.
        plan.variant = colour ? ChainVariant::Colour : confidence ? ChainVariant::Confidence : ChainVariant::Plain;
        because = colour       ? " (--auto: every input has colours)"
                  : confidence ? " (--auto: every input has confidences)"
                               : " (--auto: not every input has colours or confidences)";
    }
    // Set only after the variant is final, because whether Quorlan reads a file depends on which
    // variant it is read for.
    for (ChainInput& in : plan.inputs) in.convert = !ExamineInput(in.path, plan.variant).quorlanReads;
    return because;
}

int Run(int argc, char** argv)
{
    ChainPlan plan;
    VariantChoice choice = VariantChoice::Plain;
    std::vector<std::string> names;
    // A status below 0 (help was printed) ends with 0; any other non-zero status is a usage error
    // and is returned as it is.
    if (const int status = ParseCommandLine(argc, argv, plan, choice, names); status != 0) return status < 0 ? 0 : status;
    if (!CheckPaths(names, plan)) return 1;
    const std::string because = ChooseVariant(choice, plan);
    // Must follow ChooseVariant: ShiftInputs may mark every input for plyconvert, and
    // ChooseVariant's marks would overwrite that if it ran later.
    const std::vector<std::string> shiftLines = ShiftInputs(plan);

    // Progress lines are redrawn in place only when stdout is a terminal.
    ProgressDisplay display(::isatty(STDOUT_FILENO) == 1);
    const std::string shards = plan.shards > 0 ? ", " + std::to_string(plan.shards) + " shards" : "";
    std::printf("meshtiles: %zu input%s -> %s, %s records%s%s\n", plan.inputs.size(), plan.inputs.size() == 1 ? "" : "s",
                plan.outdir.c_str(), NamesOf(plan.variant).word, because.c_str(), shards.c_str());
    for (const std::string& line : shiftLines) std::printf("%s\n", line.c_str());
    // Flushed before any program starts, so the header lines come before the stages' output.
    std::fflush(stdout);

    CatchStops();
    ScratchFolder scratch;
    std::string why;
    if (!scratch.Create(plan.outdir, why)) {
        std::printf("meshtiles: %s\n", why.c_str());
        return 1;
    }
    // The log may be null if it cannot be opened; it is passed on as it is and closed only when it
    // was opened.
    std::FILE* log = std::fopen((scratch.Path() + "/meshtiles.log").c_str(), "w");
    std::vector<std::string> summary;
    ChainFailure failure;
    // The default result folder. The shard workflow gets it by reference and may name another.
    std::string result = scratch.Path() + "/tiles";
    bool ok = plan.shards > 0 ? RunShardWorkflow(plan, scratch.Path(), log, display, summary, result, failure)
                              : RunOneOctree(plan, scratch.Path(), log, display, summary, failure);
    // The tileset leaves the scratch folder only after every stage succeeded; a failed move is
    // reported as meshtiles' own refusal.
    if (ok && !scratch.MoveOut(result, plan.outdir, why)) {
        ok = false;
        failure.stage = "meshtiles";
        failure.what = why;
    }
    if (log) std::fclose(log);

    if (!ok) {
        // A caught stop is reported as a stop even when the failing stage looked like it refused.
        if (failure.interrupted || StopRequested)
            display.Note("meshtiles: stopped during " + failure.stage);
        else
            display.Note("meshtiles: " + failure.stage + " refused: " + failure.what);
        for (const std::string& line : failure.lines) display.Note("  " + line);
    } else {
        for (const std::string& line : Summary(summary, plan.outdir)) display.Note(line);
    }
    // With --keep the scratch folder stays and is named. Otherwise it is removed, and `left` holds
    // only the reason a removal failed.
    std::string left;
    if (plan.keep)
        left = "intermediates kept in " + scratch.Path() + " (meshtiles.log holds the programs' own texts)";
    else if (!scratch.Remove(why))
        left = why;
    if (!ok) {
        display.Note("meshtiles: nothing was written" + (left.empty() ? std::string() : "; " + left));
        // 130 is the shell's status for an end by SIGINT; it is used for any caught stop.
        return StopRequested ? 130 : 1;
    }
    if (!left.empty()) display.Note("meshtiles: " + left);
    // OUTDIR is quoted so the line can be pasted into a shell.
    display.Note("To look at it: " + ViewCommand() + " " + Quoted(plan.outdir));
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return RunCatching(Run, argc, argv); }
