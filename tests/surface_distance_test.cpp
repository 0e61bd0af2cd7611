// The distance helpers the tileset tests measure stand-ins with: exact on
// triangles whose answers are known by hand, the grid against trying every
// triangle, and Hausdorff distances one direction alone would get wrong.
#include "surface_distance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using surface::Mesh;
using surface::Point;

TEST(SurfaceDistance, PointToTriangleInEveryRegion)
{
    const Point a{0, 0, 0}, b{4, 0, 0}, c{0, 3, 0};
    struct Case {
        const char* name;
        Point p, a, b, c;
        double distance;
    };
    const Case cases[] = {
        {"above the inside", {1, 1, 2}, a, b, c, 2},
        {"below the inside", {1, 1, -0.5}, a, b, c, 0.5},
        {"on the triangle", {2, 1, 0}, a, b, c, 0},
        {"beyond corner a", {-3, -4, 0}, a, b, c, 5},
        {"beyond corner b", {7, -4, 0}, a, b, c, 5},
        {"beyond corner c", {0, 5, 2}, a, b, c, std::sqrt(8.0)},
        {"beyond edge ab", {2, -1, 1}, a, b, c, std::sqrt(2.0)},
        {"beyond edge ca", {-2, 1, 0}, a, b, c, 2},
        {"beyond the long edge bc", {4, 3, 0}, a, b, c, 12.0 / 5},
        // Corners on a line: the triangle is its longest edge, here from a
        // to b with c between them, so the point beyond b is near b, not c.
        {"collinear, beyond the far end", {6, 0, 0}, a, {4, 0, 0}, {2, 0, 0}, 2},
        {"collinear, beside the middle", {3, 1, 0}, a, {4, 0, 0}, {2, 0, 0}, 1},
        {"two corners the same", {1, 2, 0}, a, a, {2, 0, 0}, 2},
        {"one point", {3, 4, 0}, a, a, a, 5},
    };
    for (const Case& t : cases) {
        EXPECT_NEAR(surface::PointTriangleDistance(t.p, t.a, t.b, t.c), t.distance, 1e-12) << t.name;
        EXPECT_NEAR(surface::PointTriangleDistance(t.p, t.c, t.a, t.b), t.distance, 1e-12) << t.name << ", turned";
    }
}

// Random triangles, crowded and of many sizes (some needle-thin), few and
// tiny, or in a row where the search soon meets the grid's ends, and points
// inside the grid, just outside it and far away: the grid's nearest is the
// nearest of all.
TEST(SurfaceDistance, GridFindsTheNearestOfAllTriangles)
{
    struct Case {
        const char* name;
        std::uint32_t triangles;
        double size, largeSize;  // every tenth triangle is large
        double width;            // of the box in y and z; 1 in x
    };
    const Case cases[] = {{"crowded", 600, 0.02, 0.5, 1}, {"sparse", 40, 0.002, 0.002, 1}, {"row", 40, 0.002, 0.002, 0.01}};
    std::uint64_t state = 7;
    const auto unit = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) * 0x1.0p-53;
    };
    for (const Case& c : cases) {
        Mesh m;
        for (std::uint32_t k = 0; k < c.triangles; ++k) {
            const double size = k % 10 == 0 ? c.largeSize : c.size;
            const Point a{unit(), c.width * unit(), 0.3 * c.width * unit()};
            const Point b{a[0] + size * unit(), a[1] + size * unit(), a[2] + size * unit()};
            // every seventh a needle: its third corner nearly on the first edge
            const double t = unit();
            m.points.push_back(a);
            m.points.push_back(b);
            m.points.push_back(k % 7 == 0 ? Point{a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2]) + 1e-9}
                                          : Point{a[0] + size * unit(), a[1] - size * unit(), a[2] + size * unit()});
            m.triangles.push_back({3 * k, 3 * k + 1, 3 * k + 2});
        }
        const surface::TriangleGrid grid(m);
        surface::TriangleGrid::Search search(grid);
        for (int q = 0; q < 10000; ++q) {
            const double spread = q % 4 == 0 ? 6 : 1.4;  // a quarter far outside the grid
            const auto around = [&](double extent) { return extent * (spread * (unit() - 0.5) + 0.5); };
            const Point p{around(1), around(c.width), around(0.3 * c.width)};
            double nearest = HUGE_VAL;
            for (const auto& t : m.triangles)
                nearest = std::min(nearest, surface::PointTriangleDistance(p, m.points[t[0]], m.points[t[1]], m.points[t[2]]));
            const auto hit = search.Nearest(p);
            ASSERT_EQ(hit.distance, nearest) << c.name << " " << q;
            const auto& t = m.triangles[hit.triangle];
            EXPECT_EQ(surface::PointTriangleDistance(p, m.points[t[0]], m.points[t[1]], m.points[t[2]]), nearest) << c.name << " " << q;
            // Told that a distance is enough, it may stop early, but only within it.
            const double enough = nearest * 1.5;
            const double early = search.Nearest(p, enough).distance;
            EXPECT_TRUE(early == nearest || (early >= nearest && early <= enough)) << c.name << " " << q;
        }
    }
}

// A unit square at height z: two triangles, or only the first.
Mesh Square(double z, bool half)
{
    Mesh m{{{0, 0, z}, {1, 0, z}, {1, 1, z}, {0, 1, z}}, {{0, 1, 2}}};
    if (!half) m.triangles.push_back({0, 2, 3});
    return m;
}

// The square as four triangles around its centre raised to `height`.
Mesh Tent(double height)
{
    return {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, height}}, {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}}};
}

TEST(SurfaceDistance, HausdorffTakesTheWorseDirection)
{
    struct Case {
        const char* name;
        Mesh a, b;
        double aToB, bToA;
    };
    const double h = 0.3, slant = h * 0.5 / std::sqrt(0.25 + h * h);  // the square's centre to the tent's faces
    const Case cases[] = {
        {"itself", Square(0, false), Square(0, false), 0, 0},
        {"moved up", Square(0, false), Square(0.25, false), 0.25, 0.25},
        // The missing half's far corner is 1/sqrt(2) from the diagonal.
        {"half of it", Square(0, true), Square(0, false), 0, std::sqrt(0.5)},
        // The tent's top is h above the square, the square's centre nearer.
        {"a tent over it", Square(0, false), Tent(h), slant, h},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(surface::DirectedDistance(c.a, c.b), c.aToB, 1e-9) << c.name;
        EXPECT_NEAR(surface::DirectedDistance(c.b, c.a), c.bToA, 1e-9) << c.name;
        EXPECT_NEAR(surface::Hausdorff(c.a, c.b), std::max(c.aToB, c.bToA), 1e-9) << c.name;
    }
}

// The samples cover the surface: on it, dense where it is large, and every
// vertex and edge midpoint among them.
TEST(SurfaceDistance, SamplesLieOnTheSurfaceByArea)
{
    // A 10 x 1 strip of two triangles beside a tiny one far off.
    const Mesh m{{{0, 0, 0}, {10, 0, 0}, {10, 1, 0}, {0, 1, 0}, {20, 0, 0}, {20.01, 0, 0}, {20, 0.01, 0}},
                 {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}}};
    const std::vector<Point> samples = surface::SurfaceSamples(m);
    EXPECT_EQ(samples, surface::SurfaceSamples(m));  // the same every run
    std::size_t inStrip = 0;
    for (const Point& p : samples) {
        const bool strip = p[0] <= 10;
        inStrip += strip;
        EXPECT_TRUE(p[2] == 0 && p[1] >= 0 && (strip ? p[1] <= 1 : p[0] >= 20 && p[0] + p[1] <= 20.01 + 1e-12));
    }
    // 300 points by area, plus 7 vertices and 8 edge midpoints.
    EXPECT_NEAR(static_cast<double>(samples.size()), 315, 3);
    EXPECT_NEAR(static_cast<double>(inStrip), 4 + 5 + 300 * (10 / 10.00005), 3);
    for (const Point& corner : m.points) EXPECT_NE(std::find(samples.begin(), samples.end(), corner), samples.end());
    EXPECT_NE(std::find(samples.begin(), samples.end(), Point{5, 0.5, 0}), samples.end());  // the diagonal's midpoint
}

}  // namespace
