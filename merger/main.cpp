// Quorlan: merges PLY meshes (a list, a configuration file, or a tile grid)
// into one raw triangle file.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "merger/configuration_file.h"
#include "merger/merge_run.h"
#include "merger/mesh_list.h"
#include "merger/tile_grid.h"
#include "shared/file_names.h"

namespace {

const char* const UsageText =
    "usage: Quorlan [opt] conffile.conf\n       Quorlan [opt] file0.ply [file1.ply ]\n       Quorlan -o Basename minx miny minz maxx maxy maxz\n\nOptions can be:\n\t -q Store in the raw file also per vertex confidence\n\t -c Store in the raw file also per vertex Color\n\t -x minx miny minz maxx maxy maxz\n\t    Store only faces that have a vertex in the specified box\n";

// The leading number of a word (blanks, sign, digits...); 0 when there is none.
float LeadingReal(const char* word) { return static_cast<float>(std::strtod(word, nullptr)); }

std::int32_t LeadingInteger(const char* word)
{
    const long long v = std::strtoll(word, nullptr, 10);
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<std::int32_t>(v);
}

long Milliseconds() { return static_cast<long>(std::clock() / (CLOCKS_PER_SEC / 1000)); }

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::printf("%s", UsageText);
        return 1;
    }
    MergeRun run;
    TileRange tiles;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (word[0] != '-') {
            if (EndsWith(word, ".ply")) {
                names.push_back(word);
            } else if (!ReadConfigurationFile(word, names)) {
                std::printf("Unable to open Configuration file %s\n", word);
                return -1;
            }
            continue;
        }
        const char option = word[1];
        const int needed = option == 'x' ? 6 : option == 'o' ? 7 : 0;
        if (argc - 1 - i < needed) {
            std::printf(" Option '%s' needs %i numbers\n", word, option == 'x' ? 6 : 7);
            return -1;
        }
        if (option == 'c') {
            run.switches.storeColor = true;
            std::printf(" Using Color\n");
        } else if (option == 'q') {
            run.switches.storeConfidence = true;
            std::printf(" Using Confidence\n");
        } else if (option == 'x') {
            run.switches.clipToBox = true;
            run.clipBox.min = {LeadingReal(argv[i + 1]), LeadingReal(argv[i + 2]), LeadingReal(argv[i + 3])};
            run.clipBox.max = {LeadingReal(argv[i + 4]), LeadingReal(argv[i + 5]), LeadingReal(argv[i + 6])};
            i += 6;
            PrintBox("Clipping input mesh with box (%3.2f %3.2f %3.2f)-(%3.2f %3.2f %3.2f)\n", run.clipBox);
        } else if (option == 'o') {
            run.switches.tileGridMode = true;
            names.push_back(argv[i + 1]);
            for (int k = 0; k < 3; ++k) tiles.min[k] = LeadingInteger(argv[i + 2 + k]);
            for (int k = 0; k < 3; ++k) tiles.max[k] = LeadingInteger(argv[i + 5 + k]);
            i += 7;
            std::printf("Reading %s (%i %i %i)-(%i %i %i)\n", names.back().c_str(), tiles.min[0], tiles.min[1],
                        tiles.min[2], tiles.max[0], tiles.max[1], tiles.max[2]);
        } else {
            std::printf(" Unknown Option '%s'\n", word);
            return -1;
        }
    }
    run.outputName = OutputName(run.switches);

    const long t0 = Milliseconds();
    const bool done = run.switches.tileGridMode ? MergeTileGrid(tiles, names.back(), run) : MergeMeshList(names, run);
    if (!done) return -1;
    const long elapsed = Milliseconds() - t0;
    // A run faster than the clock's tick reports its rate over one millisecond.
    std::printf("Scanned %i vertex and %i faces in %i msecs (%.1fk face per sec)\n",
                static_cast<std::int32_t>(run.vertexCounter), static_cast<std::int32_t>(run.triangleCounter),
                static_cast<int>(elapsed), static_cast<double>(run.triangleCounter) / (elapsed > 0 ? elapsed : 1));
    // 1 is a completed run, as callers have always read it; 3 says that some
    // named mesh could not be read, though the raw file holds all the others.
    // A tile grid may have holes, so a missing tile is no loss.
    return run.meshesLost > 0 ? 3 : 1;
}
