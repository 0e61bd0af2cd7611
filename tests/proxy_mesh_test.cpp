// Stand-ins in process: children's meshes joined on their vertex numbers and
// simplified to a budget. The distance to the children is measured here, on
// dense samples, not taken from the maker.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "surface_distance.h"
#include "tiles/proxy_mesh.h"

namespace {

using Edge = std::pair<std::int32_t, std::int32_t>;

// Appends a vertex with a colour and a confidence of its own number.
void AddVertex(TileMesh& m, std::int32_t number, const Point3& p, const Point3& normal)
{
    m.numbers.push_back(number);
    m.positions.push_back(p);
    m.normals.push_back(normal);
    const std::uint8_t colour[4] = {std::uint8_t(number), std::uint8_t(number >> 8), 7, 255};
    m.colours.insert(m.colours.end(), colour, colour + 4);
    m.confidences.push_back(0.5f * float(number));
}

// A wavy sheet of n x n squares over [0, 4]^2, cut into its four quadrants:
// one child each, numbered as one grid, so the children share the vertices
// along their seams.
std::vector<TileMesh> Quadrants(int n)
{
    const auto height = [](double x, double y) { return 0.15 * std::sin(1.3 * x) * std::cos(1.1 * y); };
    std::vector<TileMesh> children(4);
    std::vector<std::map<std::int32_t, std::uint32_t>> local(4);  // grid number -> child's vertex
    const auto vertex = [&](int q, int i, int j) {
        const std::int32_t number = j * (n + 1) + i;
        const auto [it, added] = local[q].try_emplace(number, static_cast<std::uint32_t>(children[q].numbers.size()));
        if (added) {
            const double x = 4.0 * i / n, y = 4.0 * j / n;
            const double dx = 0.15 * 1.3 * std::cos(1.3 * x) * std::cos(1.1 * y), dy = -0.15 * 1.1 * std::sin(1.3 * x) * std::sin(1.1 * y);
            const double length = std::sqrt(dx * dx + dy * dy + 1);
            AddVertex(children[q], number, {float(x), float(y), float(height(x, y))},
                      {float(-dx / length), float(-dy / length), float(1 / length)});
        }
        return it->second;
    };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int q = (i < n / 2 ? 0 : 1) + (j < n / 2 ? 0 : 2);
            const std::uint32_t a = vertex(q, i, j), b = vertex(q, i + 1, j), c = vertex(q, i + 1, j + 1), d = vertex(q, i, j + 1);
            children[q].indices.insert(children[q].indices.end(), {a, b, c, a, c, d});
        }
    return children;
}

// Separate triangles, no two sharing a vertex: every edge is a border.
std::vector<TileMesh> Soup(int triangles)
{
    std::vector<TileMesh> children(2);
    for (int t = 0; t < triangles; ++t) {
        TileMesh& m = children[t % 2];
        const float x = float(t % 60) * 0.1f, y = float(t / 60) * 0.1f, z = 0.02f * float(t % 7);
        const Point3 corners[3] = {{x, y, z}, {x + 0.08f, y, z}, {x, y + 0.08f, z}};
        for (int k = 0; k < 3; ++k) {
            m.indices.push_back(static_cast<std::uint32_t>(m.numbers.size()));
            AddVertex(m, 3 * t + k, corners[k], {0, 0, 1});
        }
    }
    return children;
}

// A closed surface as a scan gives it: a subdivided icosahedron pushed out by
// bumps, with the faults scans have. Vertex numbers are positions' indices.
struct Scan {
    std::vector<Point3> positions;
    std::vector<std::array<std::uint32_t, 3>> triangles;
};

struct ScanShape {
    const char* name;
    int subdivisions;
    double bumps;   // height of the bumps, of a radius 1
    double squash;  // z scale: well below 1 makes a thin plate, two sheets close together facing apart
    int dense;      // triangles split at a point inside, all near one place: dense and sparse regions, slivers
    int holes;      // triangles taken out: small open borders
    int doubled;    // triangles repeated, every third one turned over
    bool layer;     // a patch repeated a little off the surface on vertices of its own, as overlapping scans leave
    int fins;       // triangles standing on an edge of the surface: three triangles at that edge
};

Scan MakeScan(const ScanShape& shape, std::uint64_t seed)
{
    // splitmix64: the same surface with any standard library
    const auto unit = [&seed] {
        std::uint64_t z = (seed += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1.0p-53;
    };
    using P = std::array<double, 3>;
    const auto unitLength = [](P p) {
        const double l = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        return P{p[0] / l, p[1] / l, p[2] / l};
    };
    const double g = (1 + std::sqrt(5.0)) / 2;
    std::vector<P> v = {{-1, g, 0}, {1, g, 0}, {-1, -g, 0}, {1, -g, 0}, {0, -1, g}, {0, 1, g},
                        {0, -1, -g}, {0, 1, -g}, {g, 0, -1}, {g, 0, 1}, {-g, 0, -1}, {-g, 0, 1}};
    for (P& p : v) p = unitLength(p);
    std::vector<std::array<std::uint32_t, 3>> t = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},  {0, 7, 10}, {0, 10, 11},
                                                   {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                                   {3, 9, 4},  {3, 4, 2},  {3, 2, 6},  {3, 6, 8},  {3, 8, 9},
                                                   {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},  {9, 8, 1}};
    for (int s = 0; s < shape.subdivisions; ++s) {
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> middle;
        const auto split = [&](std::uint32_t a, std::uint32_t b) {
            const auto [it, added] = middle.try_emplace(std::minmax(a, b), static_cast<std::uint32_t>(v.size()));
            if (added) v.push_back(unitLength({v[a][0] + v[b][0], v[a][1] + v[b][1], v[a][2] + v[b][2]}));
            return it->second;
        };
        std::vector<std::array<std::uint32_t, 3>> finer;
        for (const auto& [a, b, c] : t) {
            const std::uint32_t ab = split(a, b), bc = split(b, c), ca = split(c, a);
            finer.insert(finer.end(), {{a, ab, ca}, {b, bc, ab}, {c, ca, bc}, {ab, bc, ca}});
        }
        t = finer;
    }
    const P centre = unitLength({unit() - 0.5, unit() - 0.5, unit() - 0.5});
    for (int k = 0; k < shape.dense; ++k) {
        // the nearest of a few triangles picked at random, split at a random point inside
        std::size_t best = 0;
        double nearest = HUGE_VAL;
        for (int pick = 0; pick < 6; ++pick) {
            const std::size_t f = static_cast<std::size_t>(unit() * static_cast<double>(t.size()));
            double d = 0;
            for (int a = 0; a < 3; ++a) d += std::pow((v[t[f][0]][a] + v[t[f][1]][a] + v[t[f][2]][a]) / 3 - centre[a], 2);
            if (d < nearest) nearest = d, best = f;
        }
        const auto [a, b, c] = t[best];
        const double wa = 0.05 + unit(), wb = 0.05 + unit(), wc = 0.05 + unit();
        P inside;
        for (int i = 0; i < 3; ++i) inside[i] = (wa * v[a][i] + wb * v[b][i] + wc * v[c][i]) / (wa + wb + wc);
        const auto m = static_cast<std::uint32_t>(v.size());
        v.push_back(unitLength(inside));
        t[best] = {a, b, m};
        t.push_back({b, c, m});
        t.push_back({c, a, m});
    }
    const double phase[3] = {6 * unit(), 6 * unit(), 6 * unit()};
    for (P& p : v) {
        const double r = 1 + shape.bumps * std::sin(13 * p[0] + phase[0]) * std::sin(11 * p[1] + phase[1]) * std::sin(12 * p[2] + phase[2]);
        p = {r * p[0], r * p[1], r * p[2] * shape.squash};
    }
    for (int k = 0; k < shape.holes; ++k) t.erase(t.begin() + static_cast<std::ptrdiff_t>(unit() * static_cast<double>(t.size())));
    for (int k = 0; k < shape.doubled; ++k) {
        auto f = t[static_cast<std::size_t>(unit() * static_cast<double>(t.size()))];
        if (k % 3 == 0) std::swap(f[1], f[2]);
        t.push_back(f);
    }
    if (shape.layer) {
        const P at = v[t[0][0]];
        std::map<std::uint32_t, std::uint32_t> copy;
        const std::size_t faces = t.size();
        for (std::size_t f = 0; f < faces; ++f) {
            bool near = true;
            for (const std::uint32_t i : t[f]) near = near && std::hypot(v[i][0] - at[0], v[i][1] - at[1], v[i][2] - at[2]) < 0.3;
            if (!near) continue;
            std::array<std::uint32_t, 3> moved;
            for (int k = 0; k < 3; ++k) {
                const auto [it, added] = copy.try_emplace(t[f][k], static_cast<std::uint32_t>(v.size()));
                if (added) {
                    const P n = unitLength(v[t[f][k]]);
                    v.push_back({v[t[f][k]][0] + 0.01 * n[0], v[t[f][k]][1] + 0.01 * n[1], v[t[f][k]][2] + 0.01 * n[2]});
                }
                moved[k] = it->second;
            }
            t.push_back(moved);
        }
    }
    for (int k = 0; k < shape.fins; ++k) {
        const auto f = t[static_cast<std::size_t>(unit() * static_cast<double>(t.size()))];
        const P n = unitLength({v[f[0]][0] + v[f[1]][0], v[f[0]][1] + v[f[1]][1], v[f[0]][2] + v[f[1]][2]});
        const double h = 0.02 + 0.05 * unit();
        const auto tip = static_cast<std::uint32_t>(v.size());
        v.push_back({(v[f[0]][0] + v[f[1]][0]) / 2 + h * n[0], (v[f[0]][1] + v[f[1]][1]) / 2 + h * n[1],
                     (v[f[0]][2] + v[f[1]][2]) / 2 + h * n[2]});
        t.push_back({f[1], f[0], tip});
    }
    Scan scan;
    for (const P& p : v) scan.positions.push_back({float(p[0]), float(p[1]), float(p[2])});
    scan.triangles = t;
    return scan;
}

// The scan's triangles as one tile mesh, with normals summed over the
// triangles at each vertex.
TileMesh ScanMesh(const Scan& scan, const std::vector<std::array<std::uint32_t, 3>>& triangles)
{
    std::vector<std::array<double, 3>> sum(scan.positions.size(), {0, 0, 0});
    for (const auto& f : scan.triangles) {
        const Point3 &a = scan.positions[f[0]], &b = scan.positions[f[1]], &c = scan.positions[f[2]];
        const double u[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
        const double w[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
        const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        for (const std::uint32_t i : f)
            for (int k = 0; k < 3; ++k) sum[i][k] += n[k];
    }
    TileMesh m;
    std::map<std::uint32_t, std::uint32_t> local;
    for (const auto& f : triangles)
        for (const std::uint32_t i : f) {
            const auto [it, added] = local.try_emplace(i, static_cast<std::uint32_t>(m.numbers.size()));
            if (added) {
                const double l = std::max(std::hypot(sum[i][0], sum[i][1], sum[i][2]), 1e-300);
                AddVertex(m, static_cast<std::int32_t>(i), scan.positions[i],
                          {float(sum[i][0] / l), float(sum[i][1] / l), float(sum[i][2] / l)});
            }
            m.indices.push_back(it->second);
        }
    return m;
}

std::vector<const TileMesh*> Pointers(const std::vector<TileMesh>& meshes)
{
    std::vector<const TileMesh*> out;
    for (const TileMesh& m : meshes) out.push_back(&m);
    return out;
}

surface::Mesh Surface(const std::vector<TileMesh>& meshes)
{
    surface::Mesh s;
    for (const TileMesh& m : meshes) {
        const auto first = static_cast<std::uint32_t>(s.points.size());
        for (const Point3& p : m.positions) s.points.push_back({p.x, p.y, p.z});
        for (std::size_t k = 0; k < m.indices.size(); k += 3)
            s.triangles.push_back({first + m.indices[k], first + m.indices[k + 1], first + m.indices[k + 2]});
    }
    return s;
}

// The edges used by one triangle only, by vertex number, either way round.
std::set<Edge> BorderEdges(const std::vector<TileMesh>& meshes)
{
    std::map<Edge, int> uses;
    for (const TileMesh& m : meshes)
        for (std::size_t k = 0; k < m.indices.size(); k += 3)
            for (int e = 0; e < 3; ++e)
                ++uses[std::minmax(m.numbers[m.indices[k + e]], m.numbers[m.indices[k + (e + 1) % 3]])];
    std::set<Edge> out;
    for (const auto& [edge, n] : uses)
        if (n == 1) out.insert(edge);
    return out;
}

// Every triangle by its vertex numbers, turned to start at the smallest
// (orientation kept), sorted: the same surface whatever the order.
std::vector<std::array<std::int32_t, 3>> TrianglesByNumber(const std::vector<TileMesh>& meshes)
{
    std::vector<std::array<std::int32_t, 3>> out;
    for (const TileMesh& m : meshes)
        for (std::size_t k = 0; k < m.indices.size(); k += 3) {
            std::array<std::int32_t, 3> t = {m.numbers[m.indices[k]], m.numbers[m.indices[k + 1]], m.numbers[m.indices[k + 2]]};
            std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
            out.push_back(t);
        }
    std::sort(out.begin(), out.end());
    return out;
}

bool Same(const Point3& a, const Point3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// What a tile of the stand-in relies on: each vertex one of the children's,
// once, with its number and everything it carries.
void ExpectChildrensVertices(const TileMesh& proxy, const std::vector<TileMesh>& children)
{
    std::map<std::int32_t, std::pair<const TileMesh*, std::size_t>> byNumber;
    for (const TileMesh& m : children)
        for (std::size_t v = 0; v < m.Vertices(); ++v) byNumber[m.numbers[v]] = {&m, v};
    ASSERT_EQ(proxy.positions.size(), proxy.Vertices());
    ASSERT_EQ(proxy.normals.size(), proxy.Vertices());
    ASSERT_EQ(proxy.colours.size(), 4 * proxy.Vertices());
    ASSERT_EQ(proxy.confidences.size(), proxy.Vertices());
    std::set<std::int32_t> seen;
    for (std::size_t v = 0; v < proxy.Vertices(); ++v) {
        const auto it = byNumber.find(proxy.numbers[v]);
        ASSERT_NE(it, byNumber.end()) << "vertex " << v << " has number " << proxy.numbers[v];
        EXPECT_TRUE(seen.insert(proxy.numbers[v]).second) << "number " << proxy.numbers[v] << " twice";
        const TileMesh& m = *it->second.first;
        const std::size_t w = it->second.second;
        EXPECT_TRUE(Same(proxy.positions[v], m.positions[w])) << v;
        EXPECT_TRUE(Same(proxy.normals[v], m.normals[w])) << v;
        EXPECT_TRUE(std::equal(m.colours.begin() + 4 * w, m.colours.begin() + 4 * w + 4, proxy.colours.begin() + 4 * v)) << v;
        EXPECT_EQ(proxy.confidences[v], m.confidences[w]) << v;
    }
    for (const std::uint32_t i : proxy.indices) ASSERT_LT(i, proxy.Vertices());
}

TEST(ProxyMesh, WithinTheBudgetTheJoinedMeshStandsForItself)
{
    const std::vector<TileMesh> children = Quadrants(16);
    const Proxy proxy = MakeProxy(Pointers(children), 512, 512);
    EXPECT_EQ(proxy.method, ProxyMethod::Whole);
    EXPECT_EQ(proxy.error, 0);
    EXPECT_EQ(proxy.mesh.Triangles(), 512u);
    EXPECT_EQ(proxy.mesh.Vertices(), 17u * 17u) << "each shared vertex once";
    ExpectChildrensVertices(proxy.mesh, children);
    EXPECT_EQ(TrianglesByNumber({proxy.mesh}), TrianglesByNumber(children));
}

// A smooth sheet simplified ever further: to about the triangles wanted,
// never over budget, never farther from the children than it declares, yet
// near them, and its border (where neighbouring tiles meet it) kept edge for
// edge.
TEST(ProxyMesh, StandInsKeepTheBudgetTheBorderAndTheirWord)
{
    const std::vector<TileMesh> children = Quadrants(64);  // 8192 triangles
    const surface::Mesh full = Surface(children);
    const std::set<Edge> border = BorderEdges(children);
    ASSERT_EQ(border.size(), 4u * 64u);
    struct Case {
        std::size_t budget, wanted;
        double near;  // most distance allowed, of a sheet 4 wide and 0.3 high
    };
    for (const Case& c : {Case{4000, 4000, 0.002}, Case{1000, 1000, 0.006}, Case{600, 600, 0.01}, Case{4000, 1000, 0.006}}) {
        SCOPED_TRACE(std::to_string(c.budget) + " " + std::to_string(c.wanted));
        const Proxy proxy = MakeProxy(Pointers(children), c.budget, c.wanted);
        EXPECT_EQ(proxy.method, ProxyMethod::LockedBorder);
        EXPECT_LE(proxy.mesh.Triangles(), c.wanted);
        EXPECT_GT(proxy.mesh.Triangles(), c.wanted / 2) << "about as many as wanted";
        ExpectChildrensVertices(proxy.mesh, children);
        const double measured = surface::Hausdorff(Surface({proxy.mesh}), full);
        EXPECT_GE(proxy.error, measured - 1e-6) << "declares less than it is off";
        EXPECT_LE(proxy.error, 3 * measured) << "declares more than three times what it is off";
        EXPECT_LE(proxy.error, c.near);
        EXPECT_EQ(proxy.flipped, 0u);
        std::set<Edge> kept;
        for (std::size_t k = 0; k < proxy.mesh.indices.size(); k += 3)
            for (int e = 0; e < 3; ++e)
                kept.insert(std::minmax(proxy.mesh.numbers[proxy.mesh.indices[k + e]],
                                        proxy.mesh.numbers[proxy.mesh.indices[k + (e + 1) % 3]]));
        std::size_t lost = 0;
        for (const Edge& e : border) lost += kept.count(e) == 0;
        EXPECT_EQ(lost, 0u) << "border edges lost, of " << border.size();
    }
}

// Where the border alone holds more than the budget, it goes too; the budget
// and the declared distance hold whatever the method.
TEST(ProxyMesh, SoupsAndTinyBudgetsStillKeepTheirWord)
{
    struct Case {
        const char* name;
        std::vector<TileMesh> children;
        std::size_t budget;
    };
    const Case cases[] = {
        {"a soup", Soup(3000), 500},
        {"a sheet down to one triangle", Quadrants(32), 1},
        {"a soup down to one triangle", Soup(3000), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Proxy proxy = MakeProxy(Pointers(c.children), c.budget, c.budget);
        EXPECT_NE(proxy.method, ProxyMethod::LockedBorder);
        EXPECT_LE(proxy.mesh.Triangles(), c.budget);
        ExpectChildrensVertices(proxy.mesh, c.children);
        if (proxy.mesh.Triangles() > 0) {
            EXPECT_GE(proxy.error, surface::Hausdorff(Surface({proxy.mesh}), Surface(c.children)) - 1e-6);
            continue;
        }
        // Nothing stands in: as far off as the children are wide, so that a
        // viewer always refines it.
        Box3 box;
        for (const TileMesh& m : c.children)
            for (const Point3& p : m.positions) box.Extend(p);
        EXPECT_GE(proxy.error, std::max({box.max.x - box.min.x, box.max.y - box.min.y, box.max.z - box.min.z}));
    }
}

TEST(ProxyMesh, TheSameChildrenGiveTheSameStandIn)
{
    const std::vector<TileMesh> children = Quadrants(48);
    const Proxy a = MakeProxy(Pointers(children), 1000, 700), b = MakeProxy(Pointers(children), 1000, 700);
    EXPECT_EQ(a.mesh.numbers, b.mesh.numbers);
    EXPECT_EQ(a.mesh.indices, b.mesh.indices);
    EXPECT_EQ(a.error, b.error);
}

// A closed scan through two levels of stand-ins, as the walk makes them: its
// triangles in 64 leaves by where their centres lie, eight nodes of eight
// leaves, and the root over those, whose children together are closed, so
// nothing holds its simplification to a border. Each stand-in declares at
// least its two-sided distance to its children, the root at most three
// times it; and the root's error, its children's plus its own, at least its
// distance to the scan itself.
TEST(ProxyMesh, StandInsOfStandInsOfAClosedScanKeepTheirWord)
{
    const ScanShape shapes[] = {
        {"a bumpy ball", 4, 0.03, 1, 0, 0, 0, false, 0},
        {"a thin plate", 4, 0.02, 0.06, 0, 0, 0, false, 0},
        {"dense and sparse", 4, 0.03, 1, 2500, 0, 0, false, 0},
        {"holes, doubles and fins", 4, 0.03, 1, 400, 5, 12, false, 4},
        {"an overlapping layer", 4, 0.02, 1, 0, 0, 0, true, 0},
        {"a thin plate with every fault", 4, 0.02, 0.08, 1500, 4, 10, true, 3},
    };
    const std::size_t budget = 100000;  // above every node's triangles: each level keeps a quarter
    for (const ScanShape& shape : shapes)
        for (const std::uint64_t seed : {1u, 2u}) {
            SCOPED_TRACE(std::string(shape.name) + ", seed " + std::to_string(seed));
            const Scan scan = MakeScan(shape, seed);
            std::map<int, std::vector<std::array<std::uint32_t, 3>>> leaves;
            for (const auto& f : scan.triangles) {
                int cell = 0;
                for (int a = 0; a < 3; ++a) {
                    const double centre =
                        ((&scan.positions[f[0]].x)[a] + double((&scan.positions[f[1]].x)[a]) + (&scan.positions[f[2]].x)[a]) / 3;
                    cell = 4 * cell + std::clamp(static_cast<int>((centre + 1.25) / 0.625), 0, 3);
                }
                leaves[cell].push_back(f);
            }
            std::map<int, std::vector<TileMesh>> nodes;  // by the block of 2 x 2 x 2 leaves
            for (const auto& [cell, triangles] : leaves)
                nodes[(cell >> 5 & 1) << 2 | (cell >> 3 & 1) << 1 | (cell >> 1 & 1)].push_back(ScanMesh(scan, triangles));
            const double noise = 1e-6;  // of a radius 1
            std::vector<TileMesh> level;
            double childError = 0;
            for (const auto& [block, children] : nodes) {
                std::size_t below = 0;
                for (const TileMesh& m : children) below += m.Triangles();
                Proxy proxy = MakeProxy(Pointers(children), budget, StandInTriangles(below, budget));
                EXPECT_GE(proxy.error, surface::Hausdorff(Surface({proxy.mesh}), Surface(children)) - noise) << "node " << block;
                childError = std::max(childError, proxy.error);
                level.push_back(std::move(proxy.mesh));
            }
            std::size_t below = 0;
            for (const TileMesh& m : level) below += m.Triangles();
            const Proxy root = MakeProxy(Pointers(level), budget, StandInTriangles(below, budget));
            const surface::Mesh rootSurface = Surface({root.mesh});
            const double measured = surface::Hausdorff(rootSurface, Surface(level));
            EXPECT_GE(root.error, measured - noise) << "declares less than it is off";
            EXPECT_LE(root.error, 3 * measured) << "declares more than three times what it is off";
            const double whole = surface::Hausdorff(rootSurface, Surface({ScanMesh(scan, scan.triangles)}));
            EXPECT_GE(childError + root.error, whole - noise) << "off the scan by more than it declares";
        }
}

}  // namespace
