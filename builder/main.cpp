// Brantle: turns a raw triangle file into a raw octree (octree file and block file).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "builder/adaptive_octree.h"
#include "builder/counting_pass.h"
#include "builder/distribution_pass.h"
#include "builder/flat_octree.h"
#include "shared/block_storage.h"
#include "shared/config.h"
#include "shared/file_names.h"
#include "shared/raw_triangle.h"

namespace {

// Refuses an unknown extension or one of another record variant; prints the
// reason and returns false.
bool CheckExtension(const char* name)
{
    const bool isConf = EndsWith(name, ".qraw");
    const bool isColor = EndsWith(name, ".craw");
    // The length test requires at least one character before ".raw". ".qraw" and ".craw" are
    // tested separately because they do not end in ".raw".
    if (std::strlen(name) < 5 || !(EndsWith(name, ".raw") || isConf || isColor)) {
        std::printf("Error: Unknown extension %s\n", name);
        return false;
    }
    // The file's record variant must match the UseConf and UseColor flags compiled in; each of the
    // four mismatches has its own message.
    if (isConf && !UseConf) {
        std::printf("Error Brantle was not compiled to expect confidence,\n\t'%s' has per vertex confidence,\n\trecompile brantle with -DUSE_CONF\n", name);
        return false;
    }
    if (!isConf && UseConf) {
        std::printf("Error Brantle compiled to expect confidence,\n\t'%s' has NOT per vertex confidence,\n\trecompile brantle without -DUSE_CONF\n", name);
        return false;
    }
    if (isColor && !UseColor) {
        std::printf("Error Brantle was not compiled to expect color,\n\t'%s' has per vertex color,\n\trecompile brantle with -DUSE_COLOR\n", name);
        return false;
    }
    if (!isColor && UseColor) {
        std::printf("Error Brantle compiled to expect color,\n\t'%s' has NOT per vertex color,\n\trecompile brantle without -DUSE_COLOR\n", name);
        return false;
    }
    return true;
}

// std::clock measures processor time, not wall time; the division turns ticks into milliseconds.
long Milliseconds() { return static_cast<long>(std::clock() / (CLOCKS_PER_SEC / 1000)); }

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::printf("Usage: Brantle dataset.raw[q] [basename]\n.rawq files must have per vertex confidence.\nbasename \n");
        return 1;
    }
    const char* input = argv[1];
    if (!CheckExtension(input)) return 1;

    // Without a basename, the extension is dropped: 5 characters in a colour or confidence build,
    // 4 otherwise. For example, "bunny.raw" gives "bunny", which becomes "bunny.roct" and
    // "bunny.roctb".
    const std::string base = argc == 3 ? std::string(argv[2]) : DropLast(input, (UseColor || UseConf) ? 5 : 4);
    const char* octreeSuffix = UseConf ? ".qroct" : UseColor ? ".croct" : ".roct";
    const std::string octreeName = base + octreeSuffix;
    const std::string blockName = octreeName + "b";

    std::printf("\n ----- Brantle ---- \nConverting Raw Triangle File into Raw Octree\n\n");
    PrintConfigInfo();
    std::printf("\nInput Raw file:               %s \nOutput Raw Octree file        %s \nOutput Blocks Raw Octree file %s \n",
                input, octreeName.c_str(), blockName.c_str());
    // The flush sends these lines out before the progress lines written to stderr.
    std::fflush(stdout);

    BlockStorage storage;
    // The flat octree is allocated before any file is touched, so running out of memory fails
    // early.
    FlatOctree flat(CFG::MaxLev);
    if (!flat.Allocated()) {
        std::printf("Error: not enough memory for the flat octree\n");
        return -1;
    }

    const long t0 = Milliseconds();
    if (!CountTriangles(input, flat)) return -1;
    const long t1 = Milliseconds();
    const std::int32_t counted = flat.counts[0][0];
    std::printf("%i msec, %5.2f tri/sec\n", static_cast<int>(t1 - t0), counted / ((t1 - t0) * 0.001));
    const FlatOctreeStats stats = ComputeFlatOctreeStats(flat);
    PrintFlatOctreeStats(stats);

    // The block file must be open in slot 0 before AllocateOctree reserves the runs in it.
    if (!storage.Open(0, blockName.c_str())) {
        std::printf("Error: cannot open block file %s\n", blockName.c_str());
        return -1;
    }
    RawOctree octree;
    // nonEmptyCells counts cells of every level, which is an upper bound used only for the
    // reserve.
    CreateRawOctree(octree, stats.nonEmptyCells, flat.box);

    std::printf("\n\t -- Allocating the Octree\n");
    if (!AllocateOctree(octree, 0, flat, FlatCellId{0, 0}, storage, blockName.c_str())) return -1;
    std::vector<MisplacedTriangle> misplaced;
    if (!DistributeTriangles(storage, input, octree, misplaced)) return -1;
    // Summing follows distribution because FlushShortLeaves can lower leaf counts. The 64-bit
    // total catches triangles that count once per leaf.
    if (SumCounts(octree, 0) > INT32_MAX) {
        std::printf("Error: the leaves of %s hold more than %i triangles\n", octreeName.c_str(), INT32_MAX);
        return -1;
    }
    // CheckCells runs after the counts are final, so entries beyond a leaf's lowered count are
    // skipped.
    CheckCells(octree, misplaced);
    if (!WriteRawOctree(octree, octreeName.c_str())) {
        std::printf("Error: cannot write octree file %s\n", octreeName.c_str());
        return -1;
    }
    storage.Close(0);

    const long t2 = Milliseconds();
    // The second time covers allocation, distribution and writing the octree file.
    std::printf("%i msec, %5.2f tri/sec\n", static_cast<int>(t2 - t1), counted / ((t2 - t1) * 0.001));
    std::printf("\n%5.2f sec Total Time\n", (t2 - t0) * 0.001);
    return 0;
}
