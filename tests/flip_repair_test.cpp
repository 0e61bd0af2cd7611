// Stand-in triangles turned over are mended by turning an edge where that
// leaves both triangles facing the surface, and otherwise wound the other
// way in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "tiles/flip_repair.h"

namespace {

// The triangles as a sorted list, each turned to start at its smallest
// corner (orientation kept): the same surface whatever the order.
std::vector<std::array<std::uint32_t, 3>> Surface(const std::vector<std::uint32_t>& t)
{
    std::vector<std::array<std::uint32_t, 3>> out;
    for (std::size_t k = 0; k < t.size(); k += 3) {
        std::array<std::uint32_t, 3> x = {t[k], t[k + 1], t[k + 2]};
        std::rotate(x.begin(), std::min_element(x.begin(), x.end()), x.end());
        out.push_back(x);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(FlipRepair, TurnsTheEdgeUnderATriangleFacingAway)
{
    // An arrow: d lies inside triangle a b c, so the edge a-b makes b a d
    // face down while the surface faces up; the diagonal c-d mends it.
    const std::vector<Point3> positions = {{0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {1, 0.5f, 0}};
    const std::vector<Point3> up(4, Point3{0, 0, 1});
    struct Case {
        const char* name;
        std::vector<std::uint32_t> indices;
        std::size_t turned, reversed;
        std::vector<std::uint32_t> after;
    };
    const Case cases[] = {
        {"a folded pair", {0, 1, 2, 1, 0, 3}, 1, 0, {0, 3, 2, 3, 1, 2}},
        {"nothing faces away", {0, 1, 3, 0, 3, 2}, 0, 0, {0, 1, 3, 0, 3, 2}},
        // No edge to turn: the border stays where it is, the triangle
        // faces up.
        {"alone on an open border", {1, 0, 3}, 0, 1, {1, 3, 0}},
        // The diagonal c-d is an edge already: turning would make it a
        // third triangle's edge too.
        {"the diagonal exists", {0, 1, 2, 1, 0, 3, 2, 3, 1}, 0, 1, {0, 1, 2, 1, 3, 0, 2, 3, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint32_t> indices = c.indices;
        const FlipRepairs done = RepairFlips(positions, up, {}, indices);
        EXPECT_EQ(done.turned, c.turned);
        EXPECT_EQ(done.reversed, c.reversed);
        EXPECT_EQ(Surface(indices), Surface(c.after));
    }
}

}  // namespace
