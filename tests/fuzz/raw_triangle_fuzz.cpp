// libFuzzer target for the raw triangle file as the builder's counting pass
// reads it: header, box checks, every record's vertices against the box.
#include <cstdint>

#include "builder/counting_pass.h"
#include "builder/flat_octree.h"
#include "shared/config.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const FuzzFile input("mesh.raw");
    input.Write(data, size);
    // The counts are calloc'ed: only the pages an input touches cost anything.
    FlatOctree flat(CFG::MaxLev);
    if (flat.Allocated()) CountTriangles(input.Path(), flat);
    return 0;
}
