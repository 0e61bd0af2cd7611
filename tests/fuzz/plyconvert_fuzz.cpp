// libFuzzer target for plyconvert: its header and value readers, the plan
// and the writer, on any input. The options come from the input's length, so
// every input is reproducible and all of them get tried.
#include <cstdint>

#include "formats/ply/ply_converter.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const FuzzFile input("in.ply");
    static const FuzzFile output("out.ply");
    input.Write(data, size);
    ConvertOptions options;
    options.colour = size & 1;
    options.confidence = size & 2;
    options.strip = size & 4;
    options.keepFormat = size & 8;
    ConvertReport report;
    std::string why;
    ConvertPly(input.Path(), output.Path(), options, report, why);
    return 0;
}
