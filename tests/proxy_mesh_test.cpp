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

}  // namespace
