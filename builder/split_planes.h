// The centre planes of every cell of the flat octree, kept per axis. A cell's
// extent on one axis depends only on that axis's octant bits, so each axis is
// a binary tree of 255 centres, computed once exactly as Box3::Centre computes
// them while descending; the level-8 cell of a point then takes 8 comparisons
// per axis instead of eight nested OctantBox calls.
#pragma once

#include <array>
#include <cstdint>

#include "shared/box3.h"
#include "shared/config.h"

static_assert(CFG::MaxLev == 8, "the plane trees and the spread table assume 8 levels");

struct AxisPlanes {
    float centre[256];  //!< heap order: node 1 is the root's centre, node k has children 2k and 2k+1
};

struct SplitPlanes {
    AxisPlanes axis[3];  //!< x, y, z
};

SplitPlanes MakeSplitPlanes(const Box3& box);

// The 8 octant bits of v on one axis, the root's bit first (most significant).
inline std::uint32_t AxisCode(const AxisPlanes& planes, float v)
{
    std::uint32_t node = 1;
    for (int level = 0; level < 8; ++level) node = 2 * node + (v >= planes.centre[node] ? 1u : 0u);
    return node - 256;
}

// Bit j of an 8-bit value moved to bit 3j.
constexpr std::array<std::uint32_t, 256> MakeSpreadBits()
{
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t v = 0; v < 256; ++v)
        for (int j = 0; j < 8; ++j) t[v] |= ((v >> j) & 1u) << (3 * j);
    return t;
}
inline constexpr std::array<std::uint32_t, 256> SpreadBits = MakeSpreadBits();

// The index of the level-8 cell holding p, as CellIndex gives it; the index at
// level L is this value shifted right by 3 * (8 - L).
inline std::uint32_t LeafCellIndex(const SplitPlanes& planes, const Point3& p)
{
    return (SpreadBits[AxisCode(planes.axis[0], p.x)] << 2) | (SpreadBits[AxisCode(planes.axis[1], p.y)] << 1) |
           SpreadBits[AxisCode(planes.axis[2], p.z)];
}
