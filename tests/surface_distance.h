// Distances between triangle meshes, measured from scratch for the tests:
// the exact distance from a point to a triangle, a uniform grid that finds a
// point's nearest triangle exactly, and dense samples of a mesh's surface,
// which together give the two-sided Hausdorff distance between two meshes.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

namespace surface {

using Point = std::array<double, 3>;

struct Mesh {
    std::vector<Point> points;
    std::vector<std::array<std::uint32_t, 3>> triangles;
};

inline Point Sub(const Point& a, const Point& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline double Dot(const Point& a, const Point& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Point Cross(const Point& a, const Point& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// a + s * d
inline Point Along(const Point& a, double s, const Point& d) { return {a[0] + s * d[0], a[1] + s * d[1], a[2] + s * d[2]}; }

// The point of segment ab nearest to p; a point when a == b.
inline Point ClosestOnSegment(const Point& p, const Point& a, const Point& b)
{
    const Point ab = Sub(b, a);
    const double length2 = Dot(ab, ab);
    if (length2 == 0) return a;
    return Along(a, std::clamp(Dot(Sub(p, a), ab) / length2, 0.0, 1.0), ab);
}

// The point of triangle abc nearest to p: the projection when it falls
// inside, else the nearest point of the edge or corner whose region holds p.
inline Point ClosestOnTriangle(const Point& p, const Point& a, const Point& b, const Point& c)
{
    const Point ab = Sub(b, a), ac = Sub(c, a);
    const Point n = Cross(ab, ac);
    // A triangle whose corners (nearly) lie on a line is its longest edge:
    // the region tests below would divide by its vanishing area.
    if (Dot(n, n) <= 1e-24 * Dot(ab, ab) * Dot(ac, ac)) {
        const Point candidates[3] = {ClosestOnSegment(p, a, b), ClosestOnSegment(p, b, c), ClosestOnSegment(p, c, a)};
        const Point* best = &candidates[0];
        for (const Point& q : candidates)
            if (Dot(Sub(p, q), Sub(p, q)) < Dot(Sub(p, *best), Sub(p, *best))) best = &q;
        return *best;
    }
    const Point ap = Sub(p, a);
    const double d1 = Dot(ab, ap), d2 = Dot(ac, ap);
    if (d1 <= 0 && d2 <= 0) return a;
    const Point bp = Sub(p, b);
    const double d3 = Dot(ab, bp), d4 = Dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) return b;
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return Along(a, d1 / (d1 - d3), ab);
    const Point cp = Sub(p, c);
    const double d5 = Dot(ab, cp), d6 = Dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) return c;
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return Along(a, d2 / (d2 - d6), ac);
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) return Along(b, (d4 - d3) / ((d4 - d3) + (d5 - d6)), Sub(c, b));
    const double sum = va + vb + vc;
    return Along(Along(a, vb / sum, ab), vc / sum, ac);
}

inline double PointTriangleDistance(const Point& p, const Point& a, const Point& b, const Point& c)
{
    const Point d = Sub(p, ClosestOnTriangle(p, a, b, c));
    return std::sqrt(Dot(d, d));
}

// A uniform grid of cells, each listing the triangles whose bounding box
// meets it. Read-only once built, so threads share it.
class TriangleGrid {
public:
    explicit TriangleGrid(const Mesh& mesh) : mesh_(mesh)
    {
        Point lo{Inf, Inf, Inf}, hi{-Inf, -Inf, -Inf};
        double extents = 0;  // summed largest bounding-box side of each triangle
        for (const auto& t : mesh.triangles) {
            Point tlo{Inf, Inf, Inf}, thi{-Inf, -Inf, -Inf};
            for (const std::uint32_t v : t)
                for (int a = 0; a < 3; ++a) {
                    tlo[a] = std::min(tlo[a], mesh.points[v][a]);
                    thi[a] = std::max(thi[a], mesh.points[v][a]);
                }
            extents += std::max({thi[0] - tlo[0], thi[1] - tlo[1], thi[2] - tlo[2]});
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], tlo[a]);
                hi[a] = std::max(hi[a], thi[a]);
            }
        }
        if (mesh.triangles.empty()) lo = hi = {0, 0, 0};
        // Cells about as large as a triangle hold few each. Their number is
        // capped near what a surface of this many triangles fills (n * n of
        // n^3 cells), so that many tiny triangles, or a few far apart, do
        // not make a grid of mostly empty cells to walk through.
        const double triangles = static_cast<double>(std::max<std::size_t>(1, mesh.triangles.size()));
        const double cap = std::min(MaxCells, 4 * std::pow(triangles, 1.5));
        const double volume = std::max(hi[0] - lo[0], 0.0) * std::max(hi[1] - lo[1], 0.0) * std::max(hi[2] - lo[2], 0.0);
        cell_ = std::max(1.5 * extents / triangles, std::cbrt(volume / cap));
        if (!(cell_ > 0)) cell_ = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2], 1.0});
        origin_ = lo;
        // A flat mesh has no volume to divide: its cells grow until they fit.
        for (;; cell_ *= 2) {
            for (int a = 0; a < 3; ++a) size_[a] = std::max<long>(1, static_cast<long>(std::ceil((hi[a] - lo[a]) / cell_)));
            if (static_cast<double>(size_[0]) * static_cast<double>(size_[1]) * static_cast<double>(size_[2]) <= 2 * cap) break;
        }

        // Two passes: count the entries of each cell, then fill them in.
        start_.assign(static_cast<std::size_t>(size_[0] * size_[1] * size_[2]) + 1, 0);
        const auto forEachCell = [&](const std::array<std::uint32_t, 3>& t, auto&& visit) {
            std::array<long, 3> clo, chi;
            for (int a = 0; a < 3; ++a) {
                const double l = std::min({mesh.points[t[0]][a], mesh.points[t[1]][a], mesh.points[t[2]][a]});
                const double h = std::max({mesh.points[t[0]][a], mesh.points[t[1]][a], mesh.points[t[2]][a]});
                clo[a] = CellOf(l, a);
                chi[a] = CellOf(h, a);
            }
            for (long x = clo[0]; x <= chi[0]; ++x)
                for (long y = clo[1]; y <= chi[1]; ++y)
                    for (long z = clo[2]; z <= chi[2]; ++z) visit(Index(x, y, z));
        };
        for (const auto& t : mesh.triangles) forEachCell(t, [&](std::size_t c) { ++start_[c + 1]; });
        for (std::size_t c = 1; c < start_.size(); ++c) start_[c] += start_[c - 1];
        entries_.resize(start_.back());
        std::vector<std::size_t> fill(start_.begin(), start_.end() - 1);
        for (std::uint32_t k = 0; k < mesh.triangles.size(); ++k)
            forEachCell(mesh.triangles[k], [&](std::size_t c) { entries_[fill[c]++] = k; });
    }

    const Mesh& mesh() const { return mesh_; }

    struct Hit {
        double distance = Inf;
        std::size_t triangle = 0;  //!< meaningless for a mesh of no triangle
    };

    // Finds p's nearest triangle ring by ring of cells around p's cell until
    // no triangle outside the rings seen can be nearer. With `enough` > 0 it
    // may stop at any triangle within that distance: the caller only needs
    // to know that p is no farther. One per thread: it marks the triangles
    // it has tried.
    class Search {
    public:
        explicit Search(const TriangleGrid& grid) : grid_(grid), tried_(grid.mesh_.triangles.size(), 0) {}

        Hit Nearest(const Point& p, double enough = 0)
        {
            const TriangleGrid& g = grid_;
            Hit best;
            if (g.mesh_.triangles.empty()) return best;
            if (++stamp_ == 0) {  // wrapped: forget every mark
                std::fill(tried_.begin(), tried_.end(), 0);
                stamp_ = 1;
            }
            std::array<long, 3> centre;
            for (int a = 0; a < 3; ++a) centre[a] = g.CellOf(p[a], a);
            for (long r = 0;; ++r) {
                std::array<long, 3> lo, hi;
                for (int a = 0; a < 3; ++a) {
                    lo[a] = std::max(centre[a] - r, 0L);
                    hi[a] = std::min(centre[a] + r, g.size_[a] - 1);
                }
                const auto visit = [&](long x, long y, long z) {
                    const std::size_t c = g.Index(x, y, z);
                    for (std::size_t e = g.start_[c]; e < g.start_[c + 1]; ++e) {
                        const std::uint32_t k = g.entries_[e];
                        if (tried_[k] == stamp_) continue;
                        tried_[k] = stamp_;
                        const auto& t = g.mesh_.triangles[k];
                        const double d =
                            PointTriangleDistance(p, g.mesh_.points[t[0]], g.mesh_.points[t[1]], g.mesh_.points[t[2]]);
                        if (d < best.distance) best = {d, k};
                    }
                };
                // The cells at Chebyshev distance r from the centre: a whole
                // column where x or y is on the ring, otherwise its two z ends.
                for (long x = lo[0]; x <= hi[0]; ++x)
                    for (long y = lo[1]; y <= hi[1]; ++y) {
                        if (std::labs(x - centre[0]) == r || std::labs(y - centre[1]) == r) {
                            for (long z = lo[2]; z <= hi[2]; ++z) visit(x, y, z);
                            continue;
                        }
                        if (centre[2] - r >= 0) visit(x, y, centre[2] - r);
                        if (centre[2] + r < g.size_[2]) visit(x, y, centre[2] + r);
                    }
                if (best.distance <= enough) return best;
                // Every triangle not yet tried lies in a cell beyond the
                // block, so at least this far from p.
                double certain = Inf;
                for (int a = 0; a < 3; ++a) {
                    if (lo[a] > 0) certain = std::min(certain, p[a] - (g.origin_[a] + static_cast<double>(lo[a]) * g.cell_));
                    if (hi[a] < g.size_[a] - 1)
                        certain = std::min(certain, g.origin_[a] + static_cast<double>(hi[a] + 1) * g.cell_ - p[a]);
                }
                if (best.distance <= certain) return best;
            }
        }

    private:
        const TriangleGrid& grid_;
        std::vector<std::uint32_t> tried_;
        std::uint32_t stamp_ = 0;
    };

private:
    static constexpr double Inf = std::numeric_limits<double>::infinity();
    static constexpr double MaxCells = 2e6;

    long CellOf(double v, int a) const
    {
        const double c = std::floor((v - origin_[a]) / cell_);
        return static_cast<long>(std::clamp(c, 0.0, static_cast<double>(size_[a] - 1)));
    }
    std::size_t Index(long x, long y, long z) const { return static_cast<std::size_t>((x * size_[1] + y) * size_[2] + z); }

    const Mesh& mesh_;
    Point origin_{};
    double cell_ = 1;
    std::array<long, 3> size_{1, 1, 1};
    std::vector<std::size_t> start_;      //!< cell c's entries are entries_[start_[c] .. start_[c + 1])
    std::vector<std::uint32_t> entries_;  //!< triangle numbers
};

// Points spread over a mesh's surface: every vertex, every edge's midpoint,
// and random points on the triangles by area, 100 for each triangle but at
// most 200,000 (a full stand-in gets the most). The same seed gives the same
// points.
inline std::vector<Point> SurfaceSamples(const Mesh& mesh, std::uint64_t seed = 1)
{
    std::vector<Point> out;
    std::vector<bool> used(mesh.points.size(), false);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges;
    for (const auto& t : mesh.triangles)
        for (int k = 0; k < 3; ++k) {
            used[t[k]] = true;
            edges.push_back(std::minmax(t[k], t[(k + 1) % 3]));
        }
    for (std::size_t v = 0; v < used.size(); ++v)
        if (used[v]) out.push_back(mesh.points[v]);
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    for (const auto& [a, b] : edges) {
        const Point& p = mesh.points[a];
        const Point& q = mesh.points[b];
        out.push_back({(p[0] + q[0]) / 2, (p[1] + q[1]) / 2, (p[2] + q[2]) / 2});
    }

    std::vector<double> areas;
    double total = 0;
    for (const auto& t : mesh.triangles) {
        const Point n = Cross(Sub(mesh.points[t[1]], mesh.points[t[0]]), Sub(mesh.points[t[2]], mesh.points[t[0]]));
        total += areas.emplace_back(std::sqrt(Dot(n, n)) / 2);
    }
    if (!(total > 0)) return out;
    const double wanted = static_cast<double>(std::min<std::size_t>(100 * mesh.triangles.size(), 200000));
    // splitmix64: the same numbers with any standard library
    std::uint64_t state = seed;
    const auto unit = [&state] {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1.0p-53;
    };
    for (std::size_t k = 0; k < mesh.triangles.size(); ++k) {
        // The fraction left over is rounded up or down at random, so the
        // expected count is exact even on triangles due less than one point.
        const double share = wanted * areas[k] / total;
        const long count = static_cast<long>(share + unit());
        const Point& a = mesh.points[mesh.triangles[k][0]];
        const Point ab = Sub(mesh.points[mesh.triangles[k][1]], a), ac = Sub(mesh.points[mesh.triangles[k][2]], a);
        for (long i = 0; i < count; ++i) {
            // uniform over the triangle
            double s = unit(), t = unit();
            if (s + t > 1) {
                s = 1 - s;
                t = 1 - t;
            }
            out.push_back(Along(Along(a, s, ab), t, ac));
        }
    }
    return out;
}

// The largest distance from a sample of `from` to the nearest point of the
// mesh of `to`, on two threads. A sample needs an exact distance only when it
// could beat the largest found so far, which keeps most searches short.
inline double DirectedDistance(const Mesh& from, const TriangleGrid& to)
{
    if (from.triangles.empty()) return 0;
    if (to.mesh().triangles.empty()) return std::numeric_limits<double>::infinity();
    const std::vector<Point> samples = SurfaceSamples(from);
    const auto largest = [&](std::size_t begin, std::size_t end, double& result) {
        TriangleGrid::Search search(to);
        double worst = 0;
        for (std::size_t k = begin; k < end; ++k) worst = std::max(worst, search.Nearest(samples[k], worst).distance);
        result = worst;
    };
    const std::size_t half = samples.size() / 2;
    double first = 0, second = 0;
    std::thread helper(largest, half, samples.size(), std::ref(second));
    largest(0, half, first);
    helper.join();
    return std::max(first, second);
}

inline double DirectedDistance(const Mesh& from, const Mesh& to) { return DirectedDistance(from, TriangleGrid(to)); }

// The two-sided Hausdorff distance between the surfaces of two meshes.
inline double Hausdorff(const Mesh& a, const Mesh& b) { return std::max(DirectedDistance(a, b), DirectedDistance(b, a)); }

}  // namespace surface
