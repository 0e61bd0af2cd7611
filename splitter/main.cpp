// plysplit: cuts PLY meshes into spatial shards, each a PLY file that Quorlan
// reads, so that every shard becomes an octree of its own.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shared/command_line.h"
#include "splitter/ply_splitter.h"

namespace {

const char* const UsageText =
    "usage: plysplit [options] OUTDIR input.ply [input.ply ...]\n"
    "       plysplit --parts P [options] PLANDIR input.ply [input.ply ...]\n"
    "       plysplit --part N PLANDIR OUTDIR\n"
    "Cuts the inputs (any PLY that plyconvert reads) into S spatial shards on a grid\n"
    "over their box and writes OUTDIR/shard_000.ply ... in the dialect Quorlan reads.\n"
    "A triangle (faces become fans) goes to the shard whose cell holds its centroid;\n"
    "each shard holds every vertex its triangles use. Once the new shards are in\n"
    "place, shard files that an earlier plysplit run wrote in OUTDIR beyond this\n"
    "run's count are removed (only files named shard_NNN.ply that begin with\n"
    "plysplit's own header); nothing else in OUTDIR is touched. A refused run\n"
    "changes no shard and leaves no folder it made.\n"
    "  --shards S      number of shards (default 8); the grid is nx*ny*nz = S\n"
    "  --box X0 Y0 Z0 X1 Y1 Z1   the grid's box (default: the vertices' box, a first pass)\n"
    "  --colour        shards carry red, green, blue (as plyconvert --colour)\n"
    "  --confidence    shards carry a confidence (as plyconvert --confidence)\n"
    "  --shift X,Y,Z   subtract X,Y,Z from every x, y, z before they become float\n"
    "                  (as plyconvert --shift; every input is then copied); --box\n"
    "                  stays in the inputs' coordinates, the grid is printed shifted\n"
    "The split shared among jobs: --parts P plans it into PLANDIR (one pass over\n"
    "the inputs: the box and where each part's faces begin; an input not in\n"
    "Quorlan's dialect is copied there in it). Then --part N (0..P-1) writes part\n"
    "N of every shard into OUTDIR, reading only its share of the faces. Quorlan\n"
    "given a shard's parts in part order makes the raw file of a whole split.\n"
    "Status: 0 done, 1 input refused or output not written, 2 usage.\n";

const CommandLine Line = {"plysplit", UsageText};

void PrintShift(const SplitOptions& options)
{
    std::printf("  shift: %.17g %.17g %.17g subtracted from x y z\n", options.offset[0], options.offset[1], options.offset[2]);
}

}  // namespace

int main(int argc, char** argv)
{
    SplitOptions options;
    std::vector<std::string> names;
    long parts = 0, part = -1;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (AsksForHelp(a)) {
            return PrintUsage(Line);
        } else if (!std::strcmp(a, "--shards")) {
            long n = 0;
            if (!NextCount(argc, argv, i, 1, 4096, n)) return UsageError(Line, "--shards needs a count of 1..4096");
            options.shards = static_cast<std::int32_t>(n);
        } else if (!std::strcmp(a, "--parts")) {
            if (!NextCount(argc, argv, i, 1, MaxSplitParts, parts)) return UsageError(Line, "--parts needs a count of 1..4096");
        } else if (!std::strcmp(a, "--part")) {
            if (!NextCount(argc, argv, i, 0, MaxSplitParts - 1, part)) return UsageError(Line, "--part needs a part number of 0..4095");
        } else if (!std::strcmp(a, "--box")) {
            double v[6];
            for (int k = 0; k < 6; ++k)
                if (!NextNumber(argc, argv, i, v[k])) return UsageError(Line, "--box needs six numbers");
            for (int k = 0; k < 3; ++k) {
                options.min[k] = v[k];
                options.max[k] = v[3 + k];
                if (!(v[k] <= v[3 + k])) return UsageError(Line, "--box needs each minimum at most its maximum");
            }
            options.hasBox = true;
        } else if (!std::strcmp(a, "--shift")) {
            std::string why;
            if (i + 1 >= argc || !ParseOffset(argv[++i], options.offset, why)) return UsageError(Line, "--shift needs X,Y,Z");
            options.shift = true;
        } else if (!std::strcmp(a, "--colour") || !std::strcmp(a, "--color")) {
            options.colour = true;
        } else if (!std::strcmp(a, "--confidence")) {
            options.confidence = true;
        } else if (a[0] == '-' && a[1] != 0) {
            return UsageError(Line, "unknown option");
        } else {
            names.push_back(a);
        }
    }
    if (parts > 0 && part >= 0) return UsageError(Line, "--parts and --part go to different runs");
    if (part >= 0 && options.shift) return UsageError(Line, "--shift goes to the plan (--parts), whose copies hold it");
    if (part >= 0 && names.size() != 2) return UsageError(Line, "--part needs a plan directory and an output directory");
    if (names.size() < 2) return UsageError(Line, "an output directory and at least one input are needed");
    const std::string dir = names.front();  // the plan's folder with --part
    names.erase(names.begin());

    SplitReport report;
    std::string why;
    const bool ok = part >= 0   ? SplitPart(dir, static_cast<std::int32_t>(part), names[0], report, why)
                    : parts > 0 ? PlanSplitInto(names, dir, options, static_cast<std::int32_t>(parts), report, why)
                                : SplitPly(names, dir, options, report, why);
    if (!ok) {
        std::printf("Error: %s\n", why.c_str());
        return 1;
    }
    if (parts > 0) {
        const ShardGrid& g = report.grid;
        std::printf("%zu input(s) -> %s: a plan of %ld parts for %d shards on a %d x %d x %d grid over (%g %g %g)-(%g %g %g)\n",
                    names.size(), dir.c_str(), parts, g.Shards(), g.cells[0], g.cells[1], g.cells[2], g.min[0], g.min[1],
                    g.min[2], g.max[0], g.max[1], g.max[2]);
        if (options.shift) PrintShift(options);
        if (report.shortFaces > 0)
            std::printf("  %lld faces of fewer than three indices hold no triangle\n", static_cast<long long>(report.shortFaces));
        std::printf("input triangles: %lld\n", static_cast<long long>(report.inputTriangles));
        return 0;
    }
    // The shards' folder, and what they were made from.
    const std::string out = part >= 0 ? names[0] : dir;
    const std::string from = part >= 0 ? "part " + std::to_string(part) + " of " + dir
                                       : std::to_string(names.size()) + " input(s)";
    const ShardGrid& g = report.grid;
    std::printf("%s -> %s: %d shards on a %d x %d x %d grid over (%g %g %g)-(%g %g %g)\n", from.c_str(), out.c_str(),
                g.Shards(), g.cells[0], g.cells[1], g.cells[2], g.min[0], g.min[1], g.min[2], g.max[0], g.max[1],
                g.max[2]);
    if (options.shift) PrintShift(options);
    std::int64_t sum = 0;
    for (std::size_t s = 0; s < report.triangles.size(); ++s) {
        std::printf("  shard %03zu: %lld triangles, %lld vertices\n", s, static_cast<long long>(report.triangles[s]),
                    static_cast<long long>(report.vertices[s]));
        sum += report.triangles[s];
    }
    if (report.staleRemoved > 0)
        std::printf("  %lld shard files of an earlier run removed\n", static_cast<long long>(report.staleRemoved));
    if (report.shortFaces > 0)
        std::printf("  %lld faces of fewer than three indices hold no triangle\n", static_cast<long long>(report.shortFaces));
    std::printf("input triangles: %lld\nshard triangles: %lld\n", static_cast<long long>(report.inputTriangles),
                static_cast<long long>(sum));
    return sum == report.inputTriangles ? 0 : 1;
}
