// libFuzzer target for the indexed octree file's reader; a file it accepts
// is walked as the indexer walks it to sum up subtrees.
#include <cstdint>
#include <string>

#include "formats/octree/indexed_octree_file.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const FuzzFile input("mesh.oct");
    input.Write(data, size);
    IndexedOctree octree;
    std::string why;
    if (ReadIndexedOctree(input.Path(), octree, why) == IndexedOctreeRead::Ok) SummarizeSubtree(octree, 0);
    return 0;
}
