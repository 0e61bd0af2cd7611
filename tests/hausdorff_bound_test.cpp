// The stand-ins' measured distance: meshes whose Hausdorff distance is known
// exactly, and curved ones checked against a brute-force sampling of this
// test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "tiles/hausdorff_bound.h"

namespace {

struct Mesh {
    std::vector<Point3> positions;
    std::vector<std::uint32_t> fine, coarse;
};

// An n x n grid of squares over [0,1]^2 with heights z(x, y); each square
// split along the diagonal `flip` chooses. Returns the triangles.
std::vector<std::uint32_t> Grid(Mesh& m, int n, const std::function<double(double, double)>& z, bool flip = false)
{
    const auto base = static_cast<std::uint32_t>(m.positions.size());
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const double x = double(i) / n, y = double(j) / n;
            m.positions.push_back({float(x), float(y), float(z(x, y))});
        }
    std::vector<std::uint32_t> t;
    const auto at = [&](int i, int j) { return base + static_cast<std::uint32_t>(j * (n + 1) + i); };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const std::uint32_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
            if (flip)
                t.insert(t.end(), {a, b, d, b, c, d});
            else
                for (const std::uint32_t v : {a, b, c, a, c, d}) t.push_back(v);
        }
    return t;
}

// The coarse mesh as every `step`-th grid line of the fine grid (n + 1
// vertices a side): the same vertices, fewer triangles.
std::vector<std::uint32_t> Subgrid(int n, int step)
{
    std::vector<std::uint32_t> t;
    const auto at = [&](int i, int j) { return static_cast<std::uint32_t>(j * (n + 1) + i); };
    for (int j = 0; j < n; j += step)
        for (int i = 0; i < n; i += step) {
            const std::uint32_t a = at(i, j), b = at(i + step, j), c = at(i + step, j + step), d = at(i, j + step);
            for (const std::uint32_t v : {a, b, c, a, c, d}) t.push_back(v);
        }
    return t;
}

double SegmentDistance(const double p[3], const double a[3], const double b[3])
{
    double ab[3], ap[3], l = 0, t = 0;
    for (int k = 0; k < 3; ++k) ab[k] = b[k] - a[k], ap[k] = p[k] - a[k], l += ab[k] * ab[k], t += ab[k] * ap[k];
    t = l > 0 ? std::clamp(t / l, 0.0, 1.0) : 0;
    return std::hypot(ap[0] - t * ab[0], ap[1] - t * ab[1], ap[2] - t * ab[2]);
}

// The foot on the plane when it falls inside (by barycentric signs), else
// the nearest edge.
double PointTriangle(const double p[3], const Point3& pa, const Point3& pb, const Point3& pc)
{
    const double a[3] = {pa.x, pa.y, pa.z}, b[3] = {pb.x, pb.y, pb.z}, c[3] = {pc.x, pc.y, pc.z};
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double nn = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    if (nn > 0) {
        const double h = ((p[0] - a[0]) * n[0] + (p[1] - a[1]) * n[1] + (p[2] - a[2]) * n[2]) / nn;
        const double f[3] = {p[0] - h * n[0], p[1] - h * n[1], p[2] - h * n[2]};
        bool inside = true;
        const double* corner[3] = {a, b, c};
        for (int k = 0; k < 3; ++k) {
            const double* s = corner[k];
            const double* e = corner[(k + 1) % 3];
            const double se[3] = {e[0] - s[0], e[1] - s[1], e[2] - s[2]}, sf[3] = {f[0] - s[0], f[1] - s[1], f[2] - s[2]};
            const double x[3] = {se[1] * sf[2] - se[2] * sf[1], se[2] * sf[0] - se[0] * sf[2], se[0] * sf[1] - se[1] * sf[0]};
            inside = inside && x[0] * n[0] + x[1] * n[1] + x[2] * n[2] >= 0;
        }
        if (inside) return std::fabs(h) * std::sqrt(nn);
    }
    return std::min({SegmentDistance(p, a, b), SegmentDistance(p, b, c), SegmentDistance(p, c, a)});
}

// The largest distance from sample points of `from` to the triangles of
// `to`: a lower estimate of the directed Hausdorff distance.
double Sampled(const Mesh& m, const std::vector<std::uint32_t>& from, const std::vector<std::uint32_t>& to)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0, 1);
    double worst = 0;
    for (std::size_t t = 0; t < from.size(); t += 3) {
        const Point3 &a = m.positions[from[t]], &b = m.positions[from[t + 1]], &c = m.positions[from[t + 2]];
        for (int s = 0; s < 12; ++s) {
            double x = u(rng), y = u(rng);
            if (x + y > 1) x = 1 - x, y = 1 - y;
            const double p[3] = {a.x + x * (b.x - a.x) + y * (c.x - a.x), a.y + x * (b.y - a.y) + y * (c.y - a.y),
                                 a.z + x * (b.z - a.z) + y * (c.z - a.z)};
            double d = HUGE_VAL;
            for (std::size_t k = 0; k < to.size(); k += 3)
                d = std::min(d, PointTriangle(p, m.positions[to[k]], m.positions[to[k + 1]], m.positions[to[k + 2]]));
            worst = std::max(worst, d);
        }
    }
    return worst;
}

TEST(HausdorffBound, KnownDistancesAreFoundExactly)
{
    struct Case {
        const char* name;
        std::function<Mesh()> make;
        double distance;
        double slack = 0;  //!< how far above the distance the bound may lie, as a share of it
    };
    const auto flat = [](double, double) { return 0.0; };
    const Case cases[] = {
        {"the same mesh", [&] { Mesh m; m.fine = Grid(m, 8, flat); m.coarse = m.fine; return m; }, 0},
        {"a plane triangulated two ways",
         [&] {
             Mesh m;
             m.fine = Grid(m, 1, flat);
             m.coarse = {0, 1, 2, 1, 3, 2};
             return m;
         },
         0},
        {"a bump under a flat stand-in",  // the apex, 0.25 above the plane, is the farthest point
         [&] {
             Mesh m;
             m.fine = Grid(m, 2, [](double x, double y) { return x == 0.5 && y == 0.5 ? 0.25 : 0.0; });
             m.coarse = Subgrid(2, 2);
             return m;
         },
         0.25},
        {"a ridge under a flat stand-in",  // a roof: the ridge line, 0.1 up, is the farthest
         [&] {
             Mesh m;
             m.fine = Grid(m, 4, [](double x, double) { return 0.1 * (1 - std::fabs(2 * x - 1)); });
             m.coarse = Subgrid(4, 4);
             return m;
         },
         0.1},
        {"a rough height field under its corners",  // the highest vertex above the plane
         [&] {
             Mesh m;
             std::mt19937 rng(3);
             std::uniform_real_distribution<double> h(-0.05, 0.05);
             m.fine = Grid(m, 16, [&](double x, double y) { return x == 0 || y == 0 || x == 1 || y == 1 ? 0.0 : h(rng); });
             m.coarse = Subgrid(16, 16);
             return m;
         },
         -1},
        // The surface steps up with a gap between its two strips. The
        // stand-in lays a long thin flap 1 above the lower strip from a
        // face on the upper one; a sheet just under the lower strip keeps
        // the surface near the stand-in. The flap's far corner lies 1 from
        // the surface, beside the line of its short edge on the upper strip
        // but 9 from the edge itself.
        {"a thin flap over a step",
         [] {
             Mesh m;
             m.positions = {{0, -0.125f, 0}, {8, -0.125f, 0}, {8, 0.125f, 0}, {0, 0.125f, 0},  // lower strip
                            {8, -0.125f, 1}, {10, -0.125f, 1}, {10, 0.25f, 1}, {8, 0.25f, 1},  // upper strip
                            {0, 0, 1}, {10, 0, 1}, {9, 1.0f / 128, 1}, {10, 0.25f, 1},       // flap, face beside it
                            {0, 0, -0.25f}, {8, 0, -0.25f}, {4, 0, -0.375f}};                // sheet under the strip
             m.fine = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
             m.coarse = {8, 9, 10, 10, 9, 11, 12, 14, 13};
             return m;
         },
         1},
        // A square hole in the surface under a flat stand-in: no piece of
        // the surface lies over the hole, so the face is not covered, and
        // the hole's centre lies 1/8 from its rim.
        {"a hole under a flat stand-in",
         [&] {
             Mesh m;
             m.fine = Grid(m, 4, flat);
             m.fine.erase(m.fine.begin() + 6 * 5, m.fine.begin() + 6 * 6);  // the square (1, 1)
             m.coarse = {0, 4, 24, 0, 24, 20};
             return m;
         },
         0.125, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Mesh m = c.make();
        double expected = c.distance;
        if (expected < 0)
            for (const Point3& p : m.positions) expected = std::max(expected, double(std::fabs(p.z)));
        const SurfaceGap gap = MeasureSurfaceGap(m.positions, m.fine, m.coarse);
        EXPECT_GE(gap.distance, expected - 1e-6);
        EXPECT_LE(gap.distance, expected * (1 + c.slack) + 1e-6);
        EXPECT_EQ(gap.flipped, 0u);
    }
}

// Curved surfaces and stand-ins of a fraction of their vertices: the bound
// is at least what dense sampling finds, and not far above it.
TEST(HausdorffBound, CurvedSurfacesAreBoundedTightly)
{
    struct Case {
        const char* name;
        std::function<double(double, double)> z;
        int step;
    };
    const Case cases[] = {
        {"a dome", [](double x, double y) { return 0.5 * std::sqrt(std::max(0.0, 2 - x * x - y * y)); }, 2},
        {"waves", [](double x, double y) { return 0.05 * std::sin(9 * x) * std::cos(7 * y); }, 3},
        {"a steep wavy slope", [](double x, double y) { return 2 * x + 0.1 * std::sin(20 * y); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mesh m;
        m.fine = Grid(m, 12, c.z);
        m.coarse = Subgrid(12, c.step);
        const double sampled = std::max(Sampled(m, m.fine, m.coarse), Sampled(m, m.coarse, m.fine));
        const double bound = MeasureSurfaceGap(m.positions, m.fine, m.coarse).distance;
        std::printf("%-20s sampled %.6g  bound %.6g  ratio %.3f\n", c.name, sampled, bound, bound / sampled);
        EXPECT_GE(bound, sampled * (1 - 1e-6));
        EXPECT_LE(bound, 3 * sampled);
    }
}

TEST(HausdorffBound, MissingSurfacesAndFlipsAreReported)
{
    Mesh m;
    m.fine = Grid(m, 4, [](double, double) { return 0.0; });
    EXPECT_TRUE(std::isinf(MeasureSurfaceGap(m.positions, m.fine, {}).distance));
    EXPECT_EQ(MeasureSurfaceGap(m.positions, {}, {}).distance, 0);

    // One stand-in triangle turned over: it lies in the plane, but faces away.
    std::vector<std::uint32_t> coarse = Subgrid(4, 4);
    std::swap(coarse[1], coarse[2]);
    const SurfaceGap gap = MeasureSurfaceGap(m.positions, m.fine, coarse);
    EXPECT_EQ(gap.flipped, 1u);
    EXPECT_NEAR(gap.distance, 0, 1e-9);
}

// Thousands of triangles without area make the fine mesh's mean edge tiny;
// a stand-in facing away is then measured piece by piece, and the pieces
// must stop somewhere.
TEST(HausdorffBound, TrianglesWithoutAreaDoNotStallIt)
{
    Mesh m;
    m.fine = Grid(m, 2, [](double x, double y) { return x == 0.5 && y == 0.5 ? 0.25 : 0.0; });
    for (int k = 0; k < 20000; ++k)
        for (const std::uint32_t v : {0u, 0u, 1u}) m.fine.push_back(v);
    m.coarse = Subgrid(2, 2);
    std::swap(m.coarse[1], m.coarse[2]);
    std::swap(m.coarse[4], m.coarse[5]);
    const SurfaceGap gap = MeasureSurfaceGap(m.positions, m.fine, m.coarse);
    EXPECT_GE(gap.distance, 0.25 - 1e-6);
    EXPECT_LE(gap.distance, 0.75);
    EXPECT_EQ(gap.flipped, 2u);
}

}  // namespace
