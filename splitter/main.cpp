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
    "Status: 0 done, 1 input refused or output not written, 2 usage.\n";

const CommandLine Line = {"plysplit", UsageText};

}  // namespace

int main(int argc, char** argv)
{
    SplitOptions options;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (AsksForHelp(a)) {
            return PrintUsage(Line);
        } else if (!std::strcmp(a, "--shards")) {
            long n = 0;
            if (!NextCount(argc, argv, i, 1, 4096, n)) return UsageError(Line, "--shards needs a count of 1..4096");
            options.shards = static_cast<std::int32_t>(n);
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
    if (names.size() < 2) return UsageError(Line, "an output directory and at least one input are needed");
    const std::string dir = names.front();
    names.erase(names.begin());

    SplitReport report;
    std::string why;
    if (!SplitPly(names, dir, options, report, why)) {
        std::printf("Error: %s\n", why.c_str());
        return 1;
    }
    const ShardGrid& g = report.grid;
    std::printf("%zu input(s) -> %s: %d shards on a %d x %d x %d grid over (%g %g %g)-(%g %g %g)\n", names.size(),
                dir.c_str(), g.Shards(), g.cells[0], g.cells[1], g.cells[2], g.min[0], g.min[1], g.min[2], g.max[0],
                g.max[1], g.max[2]);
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
