// The split planes of every cell of the flat octree, kept per axis. A cell's
// extent on one axis depends only on that axis's octant bits, so each axis is
// cut into 256 intervals whose bounds are computed once, exactly as
// Box3::Centre computes them while descending. The level-8 cell of a point
// then follows from a guess and one or two comparisons per axis instead of
// eight nested OctantBox calls.
#pragma once

#include <array>
#include <cstdint>

#include "shared/box3.h"
#include "shared/config.h"

static_assert(CFG::MaxLev == 8, "the plane tables and the spread table assume 8 levels");

struct AxisPlanes {
    float lower[257];  //!< lower bound of each level-8 interval, non-decreasing; lower[256] is the box's max
    float origin;      //!< the box's min
    float scale;       //!< 256 / extent, for the first guess
};

struct SplitPlanes {
    AxisPlanes axis[3];  //!< x, y, z
};

SplitPlanes MakeSplitPlanes(const Box3& box);

// The 8 octant bits of v on one axis, the root's bit first (most significant):
// the last interval whose lower bound is not above v. Descending the nested
// boxes gives the same answer because a centre plane belongs to its upper
// half; NaN and values below the box land in interval 0, values at or above
// the max in interval 255.
inline std::uint32_t AxisCode(const AxisPlanes& planes, float v)
{
    float t = (v - planes.origin) * planes.scale;
    if (!(t > 0.0f)) t = 0.0f;
    if (t > 255.0f) t = 255.0f;
    std::uint32_t i = static_cast<std::uint32_t>(t);
    while (i > 0 && v < planes.lower[i]) --i;
    while (i < 255 && v >= planes.lower[i + 1]) ++i;
    return i;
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
