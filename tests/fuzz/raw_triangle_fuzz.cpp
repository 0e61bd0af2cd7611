// libFuzzer target for the raw triangle file as the builder's counting pass
// reads it: header, box checks, every record's vertices against the box.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "builder/counting_pass.h"
#include "builder/flat_octree.h"
#include "shared/config.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

// Zeroes n bytes at p. Allocating the 73 MiB of counts afresh for every input
// costs more than the input itself; whole pages in the middle are handed back
// instead (an anonymous page reads as zeros on its next touch), so only the
// pages an input touched cost anything.
void Clear(void* p, std::size_t n)
{
    const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(p), end = begin + n;
    const std::uintptr_t first = (begin + page - 1) / page * page, last = end / page * page;
    if (last <= first || madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) != 0) {
        std::memset(p, 0, n);
        return;
    }
    std::memset(p, 0, first - begin);
    std::memset(reinterpret_cast<void*>(last), 0, end - last);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const FuzzFile input("mesh.raw");
    static FlatOctree flat(CFG::MaxLev);
    if (!flat.Allocated()) __builtin_trap();
    input.Write(data, size);
    CountTriangles(input.Path(), flat);
    for (std::int32_t level = 0; level <= flat.maxLevel; ++level) {
        Clear(flat.counts[level].get(), static_cast<std::size_t>(flat.CellsAt(level)) * sizeof(std::int32_t));
    }
    flat.nonEmptyCells = flat.maxLeafCount = 0;
    return 0;
}
