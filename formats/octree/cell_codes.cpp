#include "formats/octree/cell_codes.h"

#include <array>

namespace {

// Truncation toward zero of a quotient that may be out of int range (a vertex
// outside the box, a degenerate grid): such values give the integer whose low
// bits are all zero, so the result never depends on undefined conversions.
std::int32_t Truncate(float v)
{
    if (!(v > -2147483648.0f && v < 2147483648.0f)) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

// Bit j of a 7-bit value moved to bit 3j.
constexpr std::array<std::uint32_t, 128> MakeSpread7()
{
    std::array<std::uint32_t, 128> t{};
    for (std::uint32_t v = 0; v < 128; ++v)
        for (int j = 0; j < 7; ++j) t[v] |= ((v >> j) & 1u) << (3 * j);
    return t;
}
constexpr std::array<std::uint32_t, 128> Spread7 = MakeSpread7();

}  // namespace

VertexCoder::VertexCoder(const Box3& box)
{
    const Point3 size{box.max.x - box.min.x, box.max.y - box.min.y, box.max.z - box.min.z};
    min_ = box.min;
    cell_ = {size.x / 128.0f, size.y / 128.0f, size.z / 128.0f};
}

std::uint32_t VertexCoder::Code(const Point3& p) const
{
    const float dx = p.x - min_.x, dy = p.y - min_.y, dz = p.z - min_.z;
    const std::uint32_t ix = static_cast<std::uint32_t>(Truncate(dx / cell_.x));
    const std::uint32_t iy = static_cast<std::uint32_t>(Truncate(dy / cell_.y));
    const std::uint32_t iz = static_cast<std::uint32_t>(Truncate(dz / cell_.z));
    // Bit b of each index goes to bit 3b (z), 3b + 1 (y), 3b + 2 (x); only
    // the low 7 bits of each count.
    return (Spread7[ix & 127u] << 2) | (Spread7[iy & 127u] << 1) | Spread7[iz & 127u];
}
