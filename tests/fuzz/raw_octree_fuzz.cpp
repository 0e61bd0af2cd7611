// libFuzzer target for the raw octree as the indexer and octprobe check it.
// An input is an octree file followed by its block file: the octree file's
// length follows from its node count (28 + 52 N bytes), the rest is blocks.
#include <cstdint>
#include <cstring>
#include <string>

#include "formats/octree/octree_files.h"
#include "probe/raw_check.h"
#include "shared/findings.h"
#include "shared/raw_octree.h"
#include "shared/raw_triangle.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const FuzzFile octreeFile("mesh.roct");
    static const FuzzFile blockFile("mesh.roctb");
    std::size_t octreeBytes = size;
    std::int32_t n = -1;
    if (size >= 4) std::memcpy(&n, data, 4);
    if (n >= 0 && 28 + 52 * static_cast<std::uint64_t>(n) <= size) octreeBytes = 28 + 52 * static_cast<std::size_t>(n);
    octreeFile.Write(data, octreeBytes);
    blockFile.Write(data + octreeBytes, size - octreeBytes);

    // The indexer's test before it reads any leaf.
    RawOctree raw;
    std::string why;
    if (ReadRawOctree(octreeFile.Path(), raw, why) == RawOctreeRead::Ok) {
        RunsFitBlockFile(raw, static_cast<std::int64_t>(size - octreeBytes), RawTriangleSize, why);
    }
    // octprobe check: reads it again, then every leaf's triangles.
    OctreeFiles files;
    if (!ClassifyOctreeFile(octreeFile.Path(), files)) __builtin_trap();
    Findings findings;
    CheckRawOctreeFiles(files, findings);
    return 0;
}
