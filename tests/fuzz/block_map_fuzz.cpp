// libFuzzer target for octprobe's block map reader.
#include <cstdint>
#include <string>

#include "formats/octree/block_map.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const FuzzFile input("mesh.bm");
    input.Write(data, size);
    BlockMap map;
    std::string why;
    ReadBlockMap(input.Path(), map, why);
    return 0;
}
