// Morvane: turns a raw octree (octree file and block file) into a
// vertex-indexed octree (octree file, vertex file, triangle file, block map).
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "formats/octree/indexed_octree.h"
#include "formats/octree/indexed_octree_file.h"
#include "indexer/first_pass.h"
#include "indexer/second_pass.h"
#include "shared/block_storage.h"
#include "shared/config.h"
#include "shared/file_names.h"
#include "shared/raw_octree.h"
#include "shared/raw_triangle.h"

namespace {

// Refuses an unknown extension or one of another record variant; prints the
// reason and returns false.
bool CheckExtension(const char* name)
{
    // The three extensions name record variants; the variant must match the build's UseConf and
    // UseColor settings, checked in each direction.
    const bool isConf = EndsWith(name, ".qroct");
    const bool isColor = EndsWith(name, ".croct");
    if (!EndsWith(name, ".roct") && !isConf && !isColor) {
        std::printf("Error: Unknown extension %s\n", name);
        return false;
    }
    if (isConf && !UseConf) {
        std::printf("Error Morvane was NOT compiled to expect confidence,\n\t'%s' has per vertex confidence,\n\t recompile morvane with -DUSE_CONF\n", name);
        return false;
    }
    if (!isConf && UseConf) {
        std::printf("Error Morvane compiled to expect confidence,\n\t'%s' has NOT per vertex confidence,\n\t recompile morvane without -DUSE_CONF\n", name);
        return false;
    }
    if (isColor && !UseColor) {
        std::printf("Error Morvane was NOT compiled to expect color,\n\t'%s' has per vertex color,\n\t recompile morvane with -DUSE_COLOR\n", name);
        return false;
    }
    if (!isColor && UseColor) {
        std::printf("Error Morvane compiled to expect color,\n\t'%s' has NOT per vertex color,\n\t recompile morvane without -DUSE_COLOR\n", name);
        return false;
    }
    return true;
}

// Processor time from std::clock, not elapsed wall time, in milliseconds.
long Milliseconds() { return static_cast<long>(std::clock() / (CLOCKS_PER_SEC / 1000)); }

std::int64_t FileBytes(const char* path)
{
    struct stat st;
    // A file that cannot be examined reports 0 bytes instead of failing here; RunsFitBlockFile
    // then judges the runs against that size.
    return ::stat(path, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::printf("Usage: Morvane dataset.roct [newbasename]\n");
        return 1;
    }
    const char* input = argv[1];
    if (!CheckExtension(input)) return 1;

    // Drops 6 characters for .qroct or .croct and 5 for .roct; CheckExtension has already matched
    // the extension to the build, so scene.roct gives scene.
    const std::string stem = DropLast(input, (UseColor || UseConf) ? 6 : 5);
    // With scene.croct in a color build and a second argument out, the raw block file is
    // scene.croctb and the outputs are out.coct, out.cvoct, out.ctoct and out.cbm; the raw block
    // file always follows the input's stem.
    const std::string base = argc == 3 ? std::string(argv[2]) : stem;
    const char* letter = UseConf ? "q" : UseColor ? "c" : "";
    const std::string rawBlockName = stem + "." + letter + "roctb";
    const std::string octreeName = base + "." + letter + "oct";
    const std::string vertexName = base + "." + letter + "voct";
    const std::string triangleName = base + "." + letter + "toct";
    const std::string mapName = base + "." + letter + "bm";

    std::printf("\n ----- Morvane ----- \nConverting Raw Octree into Vertex Indexed Octree\n\n");
    PrintConfigInfo();
    std::printf("\n%40s Input Raw Octree file \n%40s Output Indexed Octree file\n\n", input, octreeName.c_str());
    std::fflush(stdout);

    BlockStorage in, out;
    const std::string* names[3] = {&rawBlockName, &vertexName, &triangleName};
    // Every open is attempted before any is reported; only the first failure in this order is
    // printed.
    const bool opened[3] = {in.Open(0, rawBlockName.c_str()), out.Open(0, vertexName.c_str()), out.Open(1, triangleName.c_str())};
    for (int k = 0; k < 3; ++k) {
        if (opened[k]) continue;
        std::printf("Error: cannot open block file %s\n", names[k]->c_str());
        return -1;
    }

    const long t0 = Milliseconds();
    RawOctree raw;
    std::string why;
    const RawOctreeRead read = ReadRawOctree(input, raw, why);
    if (read == RawOctreeRead::CannotOpen) {
        std::printf("Unable to open raw octree file: %s ", input);
        return -1;
    }
    // Runs that reach past the raw block file's size are refused here, before any leaf is read.
    if (read == RawOctreeRead::Corrupt ||
        !RunsFitBlockFile(raw, FileBytes(rawBlockName.c_str()), RawTriangleSize, why)) {
        std::printf("Error: raw octree %s is corrupt (%s)\n", input, why.c_str());
        return -1;
    }

    IndexedOctree octree;
    if (!IndexLeaves(in, raw, out, octree, input)) return -1;
    const long t1 = Milliseconds();
    const std::int32_t total = raw.contents[0].count;
    const float firstSeconds = static_cast<float>((t1 - t0) * 0.001);
    const float firstRate = static_cast<float>(total) / firstSeconds;
    std::printf("First Pass %i msec, %5.2f tri/sec\n\n", static_cast<int>(t1 - t0), firstRate);
    // The raw block file is not used once the first pass has read every leaf.
    in.Close(0);

    // The second pass trims each leaf's vertex and triangle runs, so the totals are summed only
    // after it.
    if (!UnifySharedVertices(out, octree, input)) return -1;
    SummarizeSubtree(octree, 0);
    if (!WriteIndexedOctree(octree, octreeName.c_str())) {
        std::printf("Error: cannot write octree file %s\n", octreeName.c_str());
        return -1;
    }
    const long t2 = Milliseconds();
    std::printf("First  Pass %6i msec, %5.2f tri/sec\n\n", static_cast<int>(t1 - t0), firstRate);
    // This time covers the second pass, the summary and writing the octree file.
    std::printf("Second Pass %6i msec, %5.2f tri/sec\n", static_cast<int>(t2 - t1), total / ((t2 - t1) * 0.001));
    std::printf("Total  Time %6i msec, %5.2f tri/sec\n", static_cast<int>(t2 - t0), total / ((t2 - t0) * 0.001));
    std::printf("Indexed %i triangles and %i vertexes", octree.nodes[0].subtreeTriangles, octree.nodes[0].subtreeVertices);
    std::fflush(stdout);

    // The map of the output blocks is saved before the vertex and triangle files are closed.
    if (!out.SaveMap(mapName.c_str())) {
        std::printf("\nError: cannot write block map file %s\n", mapName.c_str());
        return -1;
    }
    out.Close(0);
    out.Close(1);
    return 0;
}
