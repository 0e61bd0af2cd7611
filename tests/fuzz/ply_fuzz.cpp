// libFuzzer target for the PLY reader: open, request every property (lists
// both in the record and in arrays of their own), read every instance.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "formats/ply/ply_file.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const FuzzFile input("mesh.ply");
    input.Write(data, size);

    PlyFile ply;
    if (ply.Open(input.Path()) != 0) return 0;
    // Record: scalars at 0..40, a list count at 48, inline items from 16 (4
    // of up to 8 bytes), an item array's address at 56.
    // Requests go by name, so two elements of one name share their requests:
    // one item array per element name, or a second would hide the first.
    std::set<std::string> arrays;
    for (const PlyElement& e : ply.Elements()) {
        std::int32_t k = 0;
        for (const PlyProperty& p : e.properties) {
            const auto memory = static_cast<PlyType>(1 + (k + p.name.size()) % 8);
            const bool allocate = p.isList && p.name.size() % 2 == 0 && arrays.insert(e.name).second;
            ply.RequestProperty(e.name, p.name, p.fileType, memory, p.isList ? (allocate ? 56 : 16) : 8 * (k % 6),
                                p.isList, allocate, p.countFileType, static_cast<PlyType>(1 + k % 8), 48, 4);
            ++k;
        }
    }
    for (std::int32_t e = 0; e < ply.ElementCount(); ++e) {
        ply.SelectElement(e);
        // Instances without properties take no data: reading them does nothing.
        const bool empty = ply.Elements()[static_cast<std::size_t>(e)].properties.empty();
        const std::int32_t n = empty ? 0 : std::min(ply.ElementInstances(e), 100000);
        for (std::int32_t i = 0; i < n; ++i) {
            alignas(8) unsigned char record[64] = {};
            const std::int32_t r = ply.ReadInstance(record);
            void* items;
            std::memcpy(&items, record + 56, sizeof items);
            std::free(items);
            if (r != PlyReadOk) break;
        }
    }
    return 0;
}
