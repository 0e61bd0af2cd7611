// Build-time constants and the record variant of the build.
#pragma once

#include <cstdint>

#if defined(USE_COLOR) && defined(USE_CONF)
#error "A build carries colour or confidence per vertex, not both: define USE_COLOR or USE_CONF, not both"
#endif

namespace CFG {
constexpr std::int32_t DiskBlockSize = 8192;         // bytes in one block of a block file
constexpr std::int32_t RawTrianglesPerBlock = 227;   // 8192 / 36, printed only
constexpr std::int32_t MaxTrianglesPerCell = 32768;  // a cell with this many is split (below MaxLev)
constexpr std::int32_t MaxLev = 8;                   // deepest octree level; the root is level 0
}  // namespace CFG

#if defined(USE_COLOR)
constexpr bool UseColor = true;
#else
constexpr bool UseColor = false;
#endif

#if defined(USE_CONF)
constexpr bool UseConf = true;
#else
constexpr bool UseConf = false;
#endif

// Prints the three build constants on standard output.
void PrintConfigInfo();
