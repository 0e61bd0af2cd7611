// octjoin: tilesets of a mesh's shards (each made by octtiles) under one
// root tileset, with a root stand-in that shows the whole mesh at once.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shared/catching_main.h"
#include "shared/command_line.h"
#include "tiles/proxy_mesh.h"
#include "tiles/tileset_join.h"

namespace {

// Line pairs this text with the program's name. Help requests and usage errors hand Line on.
const char* const Usage =
    "usage: octjoin [options] OUTDIR SHARDDIR [SHARDDIR ...]\n"
    "Reads SHARDDIR/tileset.json of every shard (as octtiles writes it; a\n"
    "directory holding a file EMPTY instead is a shard without triangles) and\n"
    "writes OUTDIR/tileset.json, whose root tile holds OUTDIR/root.glb, a\n"
    "stand-in simplified from the shards' root contents, and whose children\n"
    "reference the shards' tilesets as external tilesets (URIs relative to OUTDIR).\n"
    "Every shard lies inside OUTDIR and is checked as octprobe check does first.\n"
    "  --budget N   at most N triangles in the root stand-in (default 32768)\n"
    "  --force      replace a tileset.json or root.glb in OUTDIR that octjoin did\n"
    "               not write\n"
    "  --no-compress  root.glb in plain buffers (compressed by default)\n"
    "  --offset X,Y,Z  place the joined tileset at X,Y,Z (the shift that\n"
    "               plysplit --shift subtracted from the shards' inputs)\n"
    "Status: 0 done, 1 a shard unusable or output not written, 2 usage.\n";

const CommandLine Line = {"octjoin", Usage};

// The first name, wherever it falls among the options, is the output directory, and every later
// name is a shard. The status is 2 for bad arguments, as the usage text states, 1 when the join
// fails, and 0 after the figures are printed.
int Run(int argc, char** argv)
{
    JoinOptions options;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Help is answered as soon as it is seen, so any bad argument after it is never looked at.
        if (AsksForHelp(argv[i])) {
            return PrintUsage(Line);
        } else if (a == "--budget") {
            // i moves to the count only when a next argument exists; otherwise ParseBudget gets
            // null, and its result alone decides the usage error.
            if (!ParseBudget(i + 1 < argc ? argv[++i] : nullptr, options.budget)) return UsageError(Line, "--budget needs a triangle count");
        } else if (a == "--force") {
            options.force = true;
        } else if (a == "--no-compress") {
            options.compress = false;
        } else if (a == "--offset") {
            std::string why;
            if (i + 1 >= argc || !ParseOffset(argv[++i], options.offset, why)) return UsageError(Line, "--offset needs X,Y,Z");
        } else if (a.size() > 1 && a[0] == '-') {
            return UsageError(Line, "unknown option");
        } else {
            names.push_back(a);
        }
    }
    // With fewer than two names, erasing the first would leave JoinTilesets no shard.
    if (names.size() < 2) return UsageError(Line, "an output directory and at least one shard directory are needed");
    // The output directory is copied out before the erase, which leaves names holding only the
    // shards, in the order given.
    const std::string out = names.front();
    names.erase(names.begin());
    JoinFigures figures;
    std::string why;
    // On failure JoinTilesets leaves its reason in why, and none of the figures are printed.
    if (!JoinTilesets(names, out, options, figures, why)) {
        std::printf("Error: %s\n", why.c_str());
        return 1;
    }
    std::printf("%d shard tilesets (%d empty shards left out) -> %s/tileset.json\n", figures.shards, figures.empty,
                out.c_str());
    std::printf("  root stand-in: %lld triangles from %lld of the shards' roots\n",
                static_cast<long long>(figures.rootTriangles), static_cast<long long>(figures.shardTriangles));
    std::printf("  geometric error: root %g (shard roots up to %g)\n", figures.rootError, figures.shardError);
    const double* at = options.offset;
    // The placement line appears only when some component is nonzero, so a join at the origin
    // prints none.
    if (at[0] != 0 || at[1] != 0 || at[2] != 0) std::printf("  placed at offset %.17g %.17g %.17g\n", at[0], at[1], at[2]);
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return RunCatching(Run, argc, argv); }
