// octtiles: tilesets of generated octrees of every record variant, read back
// and compared with the octree; octprobe's tileset check on broken tilesets;
// refused octrees; determinism; compression; far-away coordinates.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "octree_build.h"
#include "grid_ply.h"
#include "probe_fixture.h"
#include "proj_command.h"
#include "surface_distance.h"
#include "test_util.h"
#include "tileset_reader.h"

namespace fs = std::filesystem;

namespace {

struct Variant {
    const char* name;
    octree_build::Records records;
};
const Variant Variants[] = {
    {"plain", octree_build::Records::Plain},
    {"colour", octree_build::Records::Colour},
    {"confidence", octree_build::Records::Confidence},
};

testutil::RunResult Tiles(const std::string& dir, const std::string& args)
{
    return testutil::Run(dir, std::string(OCTTILES_PATH) + " " + args);
}

// A torus of 300,000 triangles (two levels of leaves) through Brantle and
// Morvane, made once per variant; a test that needs it asserts `ok`.
const octree_build::Shared& Octree(const Variant& v)
{
    static octree_build::Shared made[std::size(Variants)];  // by variant: a test's parameter is a copy
    return octree_build::BuildOnce(made[static_cast<int>(v.records)], std::string(TEST_WORK_DIR) + "/octree-" + v.name,
                                   {.meshgen = "--triangles 300000", .records = v.records});
}

// Finds vertices by position, within a margin: a tile stores positions
// relative to its centre, so they come back within float rounding.
class VertexFinder {
public:
    VertexFinder(std::vector<tiles::Vec3> points, double margin) : points_(std::move(points)), margin_(margin)
    {
        for (std::size_t k = 0; k < points_.size(); ++k) cells_[Cell(points_[k])].push_back(k);
    }
    // The point within the margin of p; -1 for none, -2 for several.
    long Find(const tiles::Vec3& p) const
    {
        const auto [x, y, z] = Cell(p);
        long found = -1;
        for (long dx = -1; dx <= 1; ++dx)
            for (long dy = -1; dy <= 1; ++dy)
                for (long dz = -1; dz <= 1; ++dz) {
                    auto it = cells_.find({x + dx, y + dy, z + dz});
                    if (it == cells_.end()) continue;
                    for (const std::size_t k : it->second)
                        if (std::fabs(points_[k][0] - p[0]) < margin_ && std::fabs(points_[k][1] - p[1]) < margin_ &&
                            std::fabs(points_[k][2] - p[2]) < margin_) {
                            if (found >= 0) return -2;
                            found = static_cast<long>(k);
                        }
                }
        return found;
    }

private:
    using Key = std::tuple<long, long, long>;
    Key Cell(const tiles::Vec3& p) const
    {
        const double size = 100 * margin_;
        return {std::lround(std::floor(p[0] / size)), std::lround(std::floor(p[1] / size)), std::lround(std::floor(p[2] / size))};
    }
    std::vector<tiles::Vec3> points_;
    double margin_;
    std::map<Key, std::vector<std::size_t>> cells_;
};

// Finds octree vertices by the lattice point a tile rounds them to: every
// position a tile decodes to must be exactly the lattice point (of the
// tile's step, counted from the model's origin) of the vertex it stands for.
// So two tiles on one lattice decode a shared vertex identically.
class LatticeFinder {
public:
    explicit LatticeFinder(std::vector<tiles::Vec3> points) : points_(std::move(points)) {}
    using Key = std::array<long, 3>;
    // The vertex whose lattice point of step `step` is p; -1 for none (p is
    // off the lattice, or no vertex rounds to it).
    long Find(const tiles::Vec3& p, double step) const
    {
        auto& cells = byStep_[step];
        if (cells.empty())
            for (std::size_t k = 0; k < points_.size(); ++k) cells[Point(points_[k], step)].push_back(static_cast<long>(k));
        Key key;
        for (int a = 0; a < 3; ++a) {
            const double q = p[a] / step;
            if (q != std::floor(q)) return -1;
            key[a] = static_cast<long>(q);
        }
        // Vertices closer than the lattice's step may round to one point:
        // the first of them stands for it.
        const auto it = cells.find(key);
        return it == cells.end() ? -1 : it->second[0];
    }
    // The lattice point that vertex `id` rounds to.
    Key PointOf(long id, double step) const { return Point(points_[static_cast<std::size_t>(id)], step); }
    // A decoded position as the lattice point it must be (steps from the
    // origin); a position off the lattice fails the test.
    static Key Exact(const tiles::Vec3& p, double step)
    {
        Key key{};
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(p[a] / step, std::floor(p[a] / step)) << "a position off its lattice";
            key[a] = std::lround(p[a] / step);
        }
        return key;
    }

private:
    static Key Point(const tiles::Vec3& p, double step)
    {
        return {std::lround(std::floor(p[0] / step + 0.5)), std::lround(std::floor(p[1] / step + 0.5)),
                std::lround(std::floor(p[2] / step + 0.5))};
    }
    std::vector<tiles::Vec3> points_;
    mutable std::map<double, std::map<Key, std::vector<long>>> byStep_;
};

std::vector<tiles::Vec3> Widened(const std::vector<Point3>& points)
{
    std::vector<tiles::Vec3> out;
    for (const Point3& p : points) out.push_back({p.x, p.y, p.z});
    return out;
}

// A triangle's vertex numbers turned to start with the smallest (orientation kept).
std::array<long, 3> Turned(long a, long b, long c)
{
    if (b < a && b < c) return {b, c, a};
    if (c < a && c < b) return {c, a, b};
    return {a, b, c};
}

std::vector<std::array<long, 3>> TurnedTriangles(const tiles::Tile& t)
{
    std::vector<std::array<long, 3>> out;
    for (std::size_t k = 0; k < t.indices.size(); k += 3) out.push_back(Turned(t.indices[k], t.indices[k + 1], t.indices[k + 2]));
    return out;
}

// The edges of a mesh used by one triangle only, as (from, to) in the
// triangles' order: where the mesh ends.
using Edge = std::pair<long, long>;
std::set<Edge> OpenEdges(const std::vector<std::array<long, 3>>& triangles)
{
    std::set<Edge> edges;
    for (const auto& t : triangles)
        for (int k = 0; k < 3; ++k) {
            const Edge e{t[k], t[(k + 1) % 3]};
            if (!edges.erase({e.second, e.first})) edges.insert(e);
        }
    return edges;
}

using NumberedTriangles = std::vector<std::array<long, 3>>;

// Each tile's triangles by the numbers `finder` gives their vertices.
std::vector<NumberedTriangles> TrianglesByNumber(const std::vector<tiles::Tile>& tileset, const LatticeFinder& finder)
{
    std::vector<NumberedTriangles> out(tileset.size());
    for (std::size_t i = 0; i < tileset.size(); ++i) {
        const tiles::Tile& t = tileset[i];
        std::vector<long> found;
        for (const tiles::Vec3& p : t.positions) found.push_back(finder.Find(p, t.lattice));
        for (std::size_t k = 0; k < t.indices.size(); k += 3)
            out[i].push_back({found[t.indices[k]], found[t.indices[k + 1]], found[t.indices[k + 2]]});
    }
    return out;
}

// The tiles without children in tile i's subtree: together they hold its
// triangles at full resolution.
std::vector<std::size_t> ChildlessBelow(const std::vector<tiles::Tile>& tileset, std::size_t i)
{
    std::vector<std::size_t> out;
    for (std::size_t d = 0; d < tileset.size(); ++d) {
        long up = static_cast<long>(d);
        while (up >= 0 && up != static_cast<long>(i)) up = tileset[static_cast<std::size_t>(up)].parent;
        if (up >= 0 && tileset[d].leaf) out.push_back(d);
    }
    return out;
}

// No crack: a stand-in keeps every full-resolution edge where the leaves
// below it end, as its own lattice draws it (an edge whose ends round to one
// point there is gone, in every tile of that lattice), so it meets a
// neighbour of its level on the same points, and one of another level
// within their rounding.
void ExpectBorderKept(const std::vector<tiles::Tile>& tileset, const std::vector<NumberedTriangles>& byNumber,
                      const LatticeFinder& finder, std::size_t i)
{
    const tiles::Tile& t = tileset[i];
    NumberedTriangles below;
    for (const std::size_t d : ChildlessBelow(tileset, i)) below.insert(below.end(), byNumber[d].begin(), byNumber[d].end());
    // Either way round: a triangle wound the other way in place still
    // closes the seam.
    using Point = LatticeFinder::Key;
    std::set<std::pair<Point, Point>> kept;
    for (std::size_t k = 0; k < t.indices.size(); k += 3)
        for (int c = 0; c < 3; ++c) {
            const Point a = LatticeFinder::Exact(t.positions[t.indices[k + c]], t.lattice);
            const Point b = LatticeFinder::Exact(t.positions[t.indices[k + (c + 1) % 3]], t.lattice);
            kept.insert({a, b});
            kept.insert({b, a});
        }
    const std::set<Edge> border = OpenEdges(below);
    EXPECT_FALSE(border.empty() && t.depth > 0) << t.uri;
    std::size_t lost = 0;
    Edge first{};
    for (const Edge& e : border) {
        ASSERT_GE(std::min(e.first, e.second), 0) << "a full-resolution vertex off its lattice";
        const Point a = finder.PointOf(e.first, t.lattice), b = finder.PointOf(e.second, t.lattice);
        if (a != b && !kept.count({a, b}) && lost++ == 0) first = e;
    }
    EXPECT_EQ(lost, 0u) << t.uri << " lost " << lost << " of its " << border.size() << " border edges, the first "
                        << first.first << "-" << first.second;
}

class TilesVariant : public ::testing::TestWithParam<Variant> {};

TEST_P(TilesVariant, TilesetIsValidAndItsLeavesHoldTheOctreesTriangles)
{
    const auto& made = Octree(GetParam());
    ASSERT_TRUE(made.ok) << made.why;
    const std::string octree = made.built.octree, dir = testutil::ScratchDir();
    const std::size_t budget = 4000;
    const auto run = Tiles(dir, "--budget " + std::to_string(budget) + " " + octree + " out");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const auto check = probe::Octprobe(dir, "check out/tileset.json");
    EXPECT_EQ(check.status, 0) << check.out;
    const auto valid = testutil::Run(dir, std::string("node ") + VALIDATE_GLB_SCRIPT + " out");
    EXPECT_EQ(valid.status, 0) << valid.out << valid.err;

    ASSERT_EQ(probe::Octprobe(dir, "export " + octree + " back.ply").status, 0);
    probe::Ply ply;
    ASSERT_TRUE(probe::ReadPly(dir + "/back.ply", ply));
    // Every position is its octree vertex's lattice point: stand-ins on their
    // level's lattice, the full resolution on one of its own.
    const LatticeFinder finder(Widened(ply.positions));
    std::vector<std::array<long, 3>> want, got;
    for (const auto& f : ply.faces) want.push_back(Turned(f[0], f[1], f[2]));
    std::map<long, tiles::Vec3> normalOf;  // the first normal met for each vertex
    int levels = 0;
    const std::vector<tiles::Tile> tileset = tiles::ReadTileset(dir + "/out");
    // Each tile's triangles by export vertex number, for the crack check below.
    const std::vector<NumberedTriangles> byNumber = TrianglesByNumber(tileset, finder);
    std::map<int, double> levelLattice;  // by depth, the stand-ins'
    double fullLattice = 0;
    for (std::size_t i = 0; i < tileset.size(); ++i) {
        const tiles::Tile& t = tileset[i];
        levels = std::max(levels, t.depth + 1);
        if (!t.leaf) {
            EXPECT_LE(t.Triangles(), budget) << t.uri;
            EXPECT_GT(t.error, 0) << t.uri;
            // One lattice per level: a level's tiles meet on the same points.
            EXPECT_EQ(levelLattice.try_emplace(t.depth, t.lattice).first->second, t.lattice) << t.uri;
            ExpectBorderKept(tileset, byNumber, finder, i);
            for (const tiles::Vec3& p : t.positions) LatticeFinder::Exact(p, t.lattice);
            continue;
        }
        // A leaf is off the octree by its rounding alone, and says so.
        if (fullLattice == 0) fullLattice = t.lattice;
        EXPECT_EQ(t.lattice, fullLattice) << t.uri;
        EXPECT_GT(t.lattice, 0) << t.uri;
        EXPECT_NEAR(t.error, std::sqrt(3.0) / 2 * t.lattice, 1e-12 * t.lattice) << t.uri;
        ASSERT_EQ(t.colours.size(), ply.colour ? t.positions.size() : 0) << t.uri;
        ASSERT_EQ(t.confidences.size(), ply.confidence ? t.positions.size() : 0) << t.uri;
        std::vector<long> ids;
        for (std::size_t k = 0; k < t.positions.size(); ++k) {
            const long id = ids.emplace_back(finder.Find(t.positions[k], t.lattice));
            ASSERT_GE(id, 0) << t.uri << " vertex " << k << " is not the lattice point of one of the octree's";
            if (ply.colour) {
                const auto& c = ply.colours[static_cast<std::size_t>(id)];
                EXPECT_EQ(t.colours[k], (std::array<unsigned char, 4>{c[0], c[1], c[2], 255})) << t.uri << " vertex " << k;
            }
            if (ply.confidence) {
                EXPECT_EQ(t.confidences[k], ply.confidences[static_cast<std::size_t>(id)]);
            }
            const tiles::Vec3& n = t.normals[k];
            EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0, 3e-2);  // unit, to 8-bit steps
            const auto [it, added] = normalOf.try_emplace(id, n);
            if (!added) {
                EXPECT_EQ(it->second, n) << "vertex " << id << " has another normal in " << t.uri;
            }
        }
        for (std::size_t k = 0; k < t.indices.size(); k += 3)
            got.push_back(Turned(ids[t.indices[k]], ids[t.indices[k + 1]], ids[t.indices[k + 2]]));
    }
    EXPECT_EQ(levels, 3);
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
}

TEST_P(TilesVariant, ErrorGrowsTowardsTheRoot)
{
    const auto& made = Octree(GetParam());
    ASSERT_TRUE(made.ok) << made.why;
    const std::string octree = made.built.octree, dir = testutil::ScratchDir();
    ASSERT_EQ(Tiles(dir, "--budget 3000 " + octree + " out").status, 0);
    const auto j = nlohmann::json::parse(testutil::ReadFile(dir + "/out/tileset.json"));
    // Every path from the root: the error never grows, and even a leaf
    // declares its rounding to the lattice.
    std::vector<std::pair<const nlohmann::json*, double>> stack{{&j["root"], j["geometricError"].get<double>()}};
    int paths = 0;
    while (!stack.empty()) {
        const auto [tile, parent] = stack.back();
        stack.pop_back();
        const double e = (*tile)["geometricError"];
        EXPECT_LE(e, parent);
        EXPECT_GT(e, 0);
        if (!tile->contains("children")) {
            ++paths;
            continue;
        }
        EXPECT_GT(e, 0);
        for (const auto& child : (*tile)["children"]) stack.push_back({&child, e});
    }
    EXPECT_GT(paths, 8);
}

INSTANTIATE_TEST_SUITE_P(Variants, TilesVariant, ::testing::ValuesIn(Variants),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<std::pair<std::string, std::vector<unsigned char>>> DirectoryBytes(const std::string& dir)
{
    std::vector<std::pair<std::string, std::vector<unsigned char>>> files;
    for (const auto& e : fs::directory_iterator(dir)) files.push_back({e.path().filename().string(), testutil::ReadFile(e.path().string())});
    std::sort(files.begin(), files.end());
    return files;
}

// Tiles are made by several threads at once; the files must not depend on
// how many, nor on which thread made which tile first (five threads run
// twice, as the order in which they take the nodes differs from run to run).
TEST(Tiles, RunsWriteTheSameBytesWithAnyNumberOfThreads)
{
    const auto& made = Octree(Variants[1]);
    ASSERT_TRUE(made.ok) << made.why;
    const std::string octree = made.built.octree, dir = testutil::ScratchDir();
    ASSERT_EQ(Tiles(dir, "--budget 3000 --threads 1 " + octree + " one").status, 0);
    const auto one = DirectoryBytes(dir + "/one");
    EXPECT_GT(one.size(), 10u);
    for (const char* threads : {"2", "5", "5"}) {
        SCOPED_TRACE(threads);
        fs::remove_all(dir + "/more");
        ASSERT_EQ(Tiles(dir, "--budget 3000 --threads " + std::string(threads) + " " + octree + " more").status, 0);
        EXPECT_TRUE(one == DirectoryBytes(dir + "/more"));
    }
}

TEST(Tiles, CompressedTilesDecodeToTheSameMeshes)
{
    // Compressed by default; --no-compress for tools that cannot decode.
    const auto& made = Octree(Variants[1]);
    ASSERT_TRUE(made.ok) << made.why;
    const std::string octree = made.built.octree, dir = testutil::ScratchDir();
    ASSERT_EQ(Tiles(dir, "--budget 3000 --no-compress " + octree + " plain").status, 0);
    ASSERT_EQ(Tiles(dir, "--budget 3000 " + octree + " packed").status, 0);
    for (const char* name : {"plain", "packed"}) {
        EXPECT_EQ(probe::Octprobe(dir, std::string("check ") + name + "/tileset.json").status, 0) << name;
        const auto valid = testutil::Run(dir, std::string("node ") + VALIDATE_GLB_SCRIPT + " " + name);
        EXPECT_EQ(valid.status, 0) << name << valid.out << valid.err;
    }
    const auto a = tiles::ReadTileset(dir + "/plain"), b = tiles::ReadTileset(dir + "/packed");
    ASSERT_EQ(a.size(), b.size());
    std::uintmax_t plainBytes = 0, packedBytes = 0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        EXPECT_EQ(a[k].positions, b[k].positions) << a[k].uri;
        // 8-bit normals both, by two encodings: within two degrees.
        ASSERT_EQ(a[k].normals.size(), b[k].normals.size());
        for (std::size_t v = 0; v < a[k].normals.size(); ++v) {
            const auto& x = a[k].normals[v];
            const auto& y = b[k].normals[v];
            const double cosine = (x[0] * y[0] + x[1] * y[1] + x[2] * y[2]) /
                                  std::sqrt((x[0] * x[0] + x[1] * x[1] + x[2] * x[2]) * (y[0] * y[0] + y[1] * y[1] + y[2] * y[2]));
            EXPECT_GT(cosine, std::cos(2 * M_PI / 180)) << a[k].uri << " vertex " << v;
        }
        EXPECT_EQ(a[k].colours, b[k].colours) << a[k].uri;
        // The index codec may start a triangle at another corner; the order stays.
        EXPECT_EQ(TurnedTriangles(a[k]), TurnedTriangles(b[k])) << a[k].uri;
        plainBytes += fs::file_size(dir + "/plain/" + a[k].uri);
        packedBytes += fs::file_size(dir + "/packed/" + b[k].uri);
    }
    EXPECT_LT(packedBytes, plainBytes * 3 / 4);
}

// Shapes away from the closed torus: a triangle soup, where every edge is a
// border and stand-ins must give up their borders to meet the budget, and a
// mesh of no triangle at all.
TEST(Tiles, SoupAndEmptyMeshesGiveValidTilesets)
{
    struct Case {
        const char* name;
        const char* meshgen;
        std::size_t budget;
        bool glbs;
    };
    const Case cases[] = {{"soup", "--shape soup --triangles 60000", 1500, true}, {"empty", "--triangles 0", 1500, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = testutil::ScratchDir() + "/" + c.name;
        fs::create_directories(dir);
        octree_build::Built built;
        std::string why;
        ASSERT_TRUE(octree_build::Build(dir, {.meshgen = c.meshgen}, built, why)) << why;
        const auto run = Tiles(dir, "--budget " + std::to_string(c.budget) + " mesh.oct out");
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(probe::Octprobe(dir, "check out/tileset.json").status, 0);
        if (c.glbs) {
            const auto valid = testutil::Run(dir, std::string("node ") + VALIDATE_GLB_SCRIPT + " out");
            EXPECT_EQ(valid.status, 0) << valid.out << valid.err;
        }
        std::size_t interior = 0;
        for (const tiles::Tile& t : tiles::ReadTileset(dir + "/out"))
            if (!t.leaf) {
                ++interior;
                EXPECT_LE(t.Triangles(), c.budget) << t.uri;
            }
        EXPECT_EQ(interior > 0, c.glbs);
    }
}

// Shapes whose stand-ins the simplifier calls exact while it drops triangles
// (a flat ring: every simplification keeps the plane) and the usual ones:
// the tiles without children hold every triangle of the mesh, counted end
// to end, and every stand-in that dropped triangles keeps its children.
TEST(Tiles, ChildlessTilesHoldEveryTriangle)
{
    struct Case {
        const char* name;
        const char* meshgen;
        std::size_t triangles;
    };
    const Case cases[] = {
        {"flat ring", "--flat --triangles 150000", 150000},
        {"terrain", "--shape terrain --triangles 120000", 120000},
        {"torus", "--triangles 120000", 120000},
        {"soup", "--shape soup --triangles 60000", 60000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = testutil::ScratchDir() + "/mesh";
        fs::create_directories(dir);
        octree_build::Built built;
        std::string why;
        ASSERT_TRUE(octree_build::Build(dir, {.meshgen = c.meshgen, .records = octree_build::Records::Colour}, built, why))
            << why;
        const auto run = Tiles(dir, "--budget 2000 mesh.coct out");
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(probe::Octprobe(dir, "check out/tileset.json").status, 0);
        std::size_t childless = 0;
        for (const tiles::Tile& t : tiles::ReadTileset(dir + "/out")) {
            if (t.leaf) {
                childless += t.Triangles();
            } else {
                EXPECT_GT(t.error, 0) << t.uri;
            }
        }
        EXPECT_EQ(childless, c.triangles);
        fs::remove_all(dir);
    }
}

// A scan-like bumpy sphere as a binary PLY, with colours or without: rings of
// latitude around an axis tilted towards (1, 1, 1), so the small triangles
// crowding near the poles fill two octants and the octree splits those
// deeper, as it does at a scan's dense spots. Broad bumps and a fine
// roughness, like a scanner's noise, move each vertex along its radius.
// Returns the number of triangles.
std::size_t WriteBumpySphere(const std::string& path, int rings, int segments, bool colour)
{
    const double s3 = std::sqrt(3.0), s2 = std::sqrt(2.0), s6 = std::sqrt(6.0);
    const tiles::Vec3 axis{1 / s3, 1 / s3, 1 / s3}, across{1 / s2, -1 / s2, 0}, third{1 / s6, 1 / s6, -2 / s6};
    std::vector<tiles::Vec3> points;
    const auto add = [&](double theta, double phi) {
        const double a = std::sin(theta) * std::cos(phi), b = std::sin(theta) * std::sin(phi), c = std::cos(theta);
        tiles::Vec3 u;
        for (int k = 0; k < 3; ++k) u[k] = a * across[k] + b * third[k] + c * axis[k];
        const std::uint64_t hash = (points.size() + 1) * 0x9e3779b97f4a7c15ull;
        const double noise = static_cast<double>(hash >> 40) / static_cast<double>(1 << 24) - 0.5;
        const double r = 10 * (1 + 0.08 * std::sin(3 * u[0]) * std::sin(4 * u[1] + 1) * std::sin(5 * u[2] + 2) + 0.002 * noise);
        points.push_back({r * u[0], r * u[1], r * u[2]});
    };
    add(0, 0);
    for (int i = 1; i < rings; ++i)
        for (int j = 0; j < segments; ++j) add(M_PI * i / rings, 2 * M_PI * j / segments);
    add(M_PI, 0);
    const auto ring = [&](int i, int j) { return static_cast<std::int32_t>(1 + (i - 1) * segments + j % segments); };
    const std::int32_t south = static_cast<std::int32_t>(points.size() - 1);
    std::vector<std::array<std::int32_t, 3>> faces;  // outward, counter-clockwise
    for (int j = 0; j < segments; ++j) {
        faces.push_back({0, ring(1, j), ring(1, j + 1)});
        for (int i = 1; i + 1 < rings; ++i) {
            faces.push_back({ring(i, j), ring(i + 1, j), ring(i + 1, j + 1)});
            faces.push_back({ring(i, j), ring(i + 1, j + 1), ring(i, j + 1)});
        }
        faces.push_back({ring(rings - 1, j), south, ring(rings - 1, j + 1)});
    }
    std::string ply = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(points.size()) +
                      "\nproperty float x\nproperty float y\nproperty float z\n" +
                      (colour ? "property uchar red\nproperty uchar green\nproperty uchar blue\n" : "") + "element face " +
                      std::to_string(faces.size()) + "\nproperty list uchar int vertex_indices\nend_header\n";
    for (const tiles::Vec3& p : points) {
        const float f[3] = {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
        ply.append(reinterpret_cast<const char*>(f), 12);
        if (colour)
            for (int k = 0; k < 3; ++k) ply.push_back(static_cast<char>(std::lround(127.5 + 11 * p[k])));
    }
    for (const auto& f : faces) {
        ply.push_back(3);
        ply.append(reinterpret_cast<const char*>(f.data()), 12);
    }
    testutil::WriteFile(path, ply.data(), ply.size());
    return faces.size();
}

surface::Mesh MeshOf(const std::vector<tiles::Tile>& tileset, const std::vector<std::size_t>& which)
{
    surface::Mesh m;
    for (const std::size_t i : which) {
        const auto first = static_cast<std::uint32_t>(m.points.size());
        const tiles::Tile& t = tileset[i];
        m.points.insert(m.points.end(), t.positions.begin(), t.positions.end());
        for (std::size_t k = 0; k < t.indices.size(); k += 3)
            m.triangles.push_back({first + t.indices[k], first + t.indices[k + 1], first + t.indices[k + 2]});
    }
    return m;
}

// The share of a stand-in's triangles turned over: facing more than 120
// degrees away from the full-resolution triangle nearest to their centroid.
double FlippedShare(const surface::Mesh& standIn, const surface::TriangleGrid& full)
{
    if (standIn.triangles.empty() || full.mesh().triangles.empty()) return 0;
    const auto normal = [](const surface::Mesh& m, std::size_t k) {
        const auto& t = m.triangles[k];
        return surface::Cross(surface::Sub(m.points[t[1]], m.points[t[0]]), surface::Sub(m.points[t[2]], m.points[t[0]]));
    };
    surface::TriangleGrid::Search search(full);
    std::size_t flipped = 0;
    for (std::size_t k = 0; k < standIn.triangles.size(); ++k) {
        const auto& t = standIn.triangles[k];
        surface::Point centroid;
        for (int a = 0; a < 3; ++a) centroid[a] = (standIn.points[t[0]][a] + standIn.points[t[1]][a] + standIn.points[t[2]][a]) / 3;
        const surface::Point n = normal(standIn, k), m = normal(full.mesh(), search.Nearest(centroid).triangle);
        if (surface::Dot(n, m) < -0.5 * std::sqrt(surface::Dot(n, n) * surface::Dot(m, m))) ++flipped;
    }
    return static_cast<double>(flipped) / static_cast<double>(standIn.triangles.size());
}

// Each stand-in's declared error against the two-sided Hausdorff distance,
// measured here, between its triangles and the full-resolution triangles of
// its subtree: never below it, so a viewer can trust it, and at most three
// times it, so a viewer does not load detail it need not. Also what a
// stand-in must not lose: triangles, counted end to end, and the edges where
// it meets its neighbours. Of all stand-in triangles, at most 1 in 2,000
// may face away from the surface; the share is printed per level, beside
// the margins.
TEST(Tiles, DeclaredErrorBoundsTheMeasuredDistance)
{
    struct Case {
        const char* shape;  // meshgen's --shape, or "sphere" for the bumpy sphere through Quorlan
        std::size_t triangles;
        int budget;
        bool keepsBorders;  // a soup has to give its borders up to meet the budget
        const char* more;   // further options of octtiles
    };
    // Octree leaves hold up to 32,768 triangles: the torus spreads evenly and
    // needs 300,000 for stand-ins on two levels, where the others' uneven
    // density splits the octree deeper with fewer. The terrain's nodes have
    // borders of over 4,000 edges, which only a budget above that keeps.
    // The sphere crowds vertices near its poles far closer than a sixtieth of
    // its mean edge: the default lattice (1/16 of the mean edge) would merge
    // them, so it asks for a precision finer than that, as its user would.
    const Case cases[] = {
        {"torus", 300000, 2000, true, ""},
        {"terrain", 150000, 8000, true, ""},
        {"sphere", 150000, 2000, true, "--precision 0.0002 "},
        {"soup", 100000, 2000, false, ""},
    };
    // Per case and level: the largest declared and measured error, the range
    // of declared / measured over the level's stand-ins, and the share of
    // turned triangles (all the level's, and its worst stand-in's).
    std::string table = "case             level  tiles     declared     measured  declared/measured  flipped    worst\n";
    const auto measure = [&](const Case& c, const Variant& v) {
        const std::string name = std::string(c.shape) + " " + v.name;
        SCOPED_TRACE(name);
        const std::string dir = testutil::ScratchDir() + "/" + c.shape + "-" + v.name;
        fs::create_directories(dir);
        octree_build::Options options{.records = v.records};
        std::size_t triangles = c.triangles;
        if (std::string(c.shape) == "sphere") {
            const int segments = 400, rings = static_cast<int>(c.triangles / (2 * segments)) + 1;
            triangles = WriteBumpySphere(dir + "/sphere.ply", rings, segments, v.records == octree_build::Records::Colour);
            options.ply = true;
            options.morePly = {"sphere.ply"};
        } else {
            options.meshgen = "--shape " + std::string(c.shape) + " --triangles " + std::to_string(triangles);
        }
        octree_build::Built built;
        std::string why;
        ASSERT_TRUE(octree_build::Build(dir, options, built, why)) << why;
        const std::string octree = fs::path(built.octree).filename();
        const auto run = Tiles(dir, std::string(c.more) + "--budget " + std::to_string(c.budget) + " " + octree + " out");
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(probe::Octprobe(dir, "check out/tileset.json").status, 0);
        const std::vector<tiles::Tile> tileset = tiles::ReadTileset(dir + "/out");

        tiles::Vec3 lo{HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi{-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
        std::size_t childless = 0;
        for (const tiles::Tile& t : tileset) {
            if (!t.leaf) continue;
            childless += t.Triangles();
            EXPECT_GE(t.error, std::sqrt(3.0) / 2 * t.lattice) << t.uri;
            for (const tiles::Vec3& p : t.positions)
                for (int a = 0; a < 3; ++a) {
                    lo[a] = std::min(lo[a], p[a]);
                    hi[a] = std::max(hi[a], p[a]);
                }
        }
        EXPECT_EQ(childless, triangles);
        // Beyond the float rounding of positions stored around tile centres.
        const double noise = 1e-6 * std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});

        std::vector<NumberedTriangles> byNumber;
        std::optional<LatticeFinder> finder;
        probe::Ply ply;
        if (c.keepsBorders) {
            ASSERT_EQ(probe::Octprobe(dir, "export " + octree + " back.ply").status, 0);
            ASSERT_TRUE(probe::ReadPly(dir + "/back.ply", ply));
            finder.emplace(Widened(ply.positions));
            byNumber = TrianglesByNumber(tileset, *finder);
        }

        struct Level {
            int standIns = 0;
            double declared = 0, measured = 0, lowRatio = HUGE_VAL, highRatio = 0, worstFlipped = 0;
            double flipped = 0, triangles = 0;
        };
        std::map<int, Level> levels;
        double flippedAll = 0, standInTriangles = 0;
        for (std::size_t i = 0; i < tileset.size(); ++i) {
            const tiles::Tile& t = tileset[i];
            if (t.leaf) continue;
            if (c.keepsBorders) ExpectBorderKept(tileset, byNumber, *finder, i);
            const surface::Mesh standIn = MeshOf(tileset, {i}), full = MeshOf(tileset, ChildlessBelow(tileset, i));
            const surface::TriangleGrid fullGrid(full);
            const double measured =
                std::max(surface::DirectedDistance(standIn, fullGrid), surface::DirectedDistance(full, standIn));
            EXPECT_GE(t.error, measured - noise) << t.uri << " declares less than it is off";
            if (measured > noise) {
                EXPECT_LE(t.error, 3 * measured) << t.uri << " declares more than three times what it is off";
            }
            // Facing away from the octree's own surface, where it is known:
            // rounding moves the full resolution's tiniest triangles too.
            surface::Mesh exact;
            if (c.keepsBorders) {
                for (const auto& p : ply.positions) exact.points.push_back({p.x, p.y, p.z});
                for (const std::size_t d : ChildlessBelow(tileset, i))
                    for (const auto& tri : byNumber[d])
                        exact.triangles.push_back({static_cast<std::uint32_t>(tri[0]), static_cast<std::uint32_t>(tri[1]),
                                                   static_cast<std::uint32_t>(tri[2])});
            }
            const double flipped = c.keepsBorders ? FlippedShare(standIn, surface::TriangleGrid(exact)) : FlippedShare(standIn, fullGrid);
            Level& l = levels[t.depth];
            ++l.standIns;
            l.declared = std::max(l.declared, t.error);
            l.measured = std::max(l.measured, measured);
            if (measured > noise) {
                l.lowRatio = std::min(l.lowRatio, t.error / measured);
                l.highRatio = std::max(l.highRatio, t.error / measured);
            }
            l.worstFlipped = std::max(l.worstFlipped, flipped);
            l.flipped += flipped * static_cast<double>(t.Triangles());
            l.triangles += static_cast<double>(t.Triangles());
            flippedAll += flipped * static_cast<double>(t.Triangles());
            standInTriangles += static_cast<double>(t.Triangles());
        }
        EXPECT_LE(flippedAll, 0.0005 * standInTriangles + 1e-9) << "stand-in triangles facing away";
        for (const auto& [depth, l] : levels) {
            char row[200];
            std::snprintf(row, sizeof row, "%-16s %5d %6d %12.6g %12.6g %8.3f..%-8.3f %7.3f%% %7.3f%%\n", name.c_str(), depth,
                          l.standIns, l.declared, l.measured, l.lowRatio, l.highRatio,
                          l.triangles > 0 ? 100 * l.flipped / l.triangles : 0.0, 100 * l.worstFlipped);
            table += row;
        }
        fs::remove_all(dir);
    };
    for (const Case& c : cases)
        for (const Variant& v : {Variants[0], Variants[1]}) measure(c, v);
    std::printf("%s", table.c_str());
}

// A stand-in is worth its bytes only if it is coarser than what it stands
// for: each holds fewer triangles than its children show, and on a surface
// all of them together about a third of the full resolution (a quarter per
// level). With the default budget, a terrain's leaves hold a few thousand
// triangles each, so their parents' children fit the budget whole.
TEST(Tiles, EachLevelUpIsCoarser)
{
    const std::string dir = testutil::ScratchDir();
    octree_build::Built built;
    std::string why;
    ASSERT_TRUE(octree_build::Build(dir, {.meshgen = "--shape terrain --triangles 300000"}, built, why)) << why;
    ASSERT_EQ(Tiles(dir, built.octree + " out").status, 0);
    const std::vector<tiles::Tile> tileset = tiles::ReadTileset(dir + "/out");
    std::vector<std::size_t> shown(tileset.size(), 0);  // by the tile's children
    for (const tiles::Tile& t : tileset)
        if (t.parent >= 0) shown[static_cast<std::size_t>(t.parent)] += t.Triangles();
    double standIns = 0, leaves = 0;
    for (std::size_t i = 0; i < tileset.size(); ++i) {
        (tileset[i].leaf ? leaves : standIns) += static_cast<double>(tileset[i].Triangles());
        if (!tileset[i].leaf) {
            EXPECT_LT(tileset[i].Triangles(), shown[i]) << tileset[i].uri;
        }
    }
    EXPECT_EQ(leaves, 300000);
    EXPECT_GT(standIns, 0);
    EXPECT_LE(standIns, 0.4 * leaves);
}

// A run on a damaged octree fails, says why, and leaves the directory as it was.
TEST(Tiles, RefusedOctreesLeaveNothingBehind)
{
    const auto& made = Octree(Variants[0]);
    ASSERT_TRUE(made.ok) << made.why;
    const std::string octree = made.built.octree, folder = fs::path(octree).parent_path(), dir = testutil::ScratchDir();
    ASSERT_EQ(Tiles(dir, octree + " good").status, 0);
    const auto good = DirectoryBytes(dir + "/good");
    // Where the first node's contents (its box first) begin in the octree file:
    // after the count, the box and the links of every node.
    std::int32_t nodes = 0;
    std::memcpy(&nodes, testutil::ReadFile(octree).data(), 4);
    const long firstBox = 28 + 12L * nodes;
    struct Case {
        const char* name;
        const char* file;    // the file to damage
        long keep;           // bytes to keep; -1 removes the file
        long poke;           // offset of the 4 bytes to change; -1 none
        std::uint32_t word;  // written there
        bool flip;           // XORed in instead of written
    };
    const Case cases[] = {
        {"no octree file", "mesh.oct", -1, -1, 0, false},
        {"octree file cut short", "mesh.oct", 1000, -1, 0, false},
        {"octree file of a few bytes", "mesh.oct", 3, -1, 0, false},
        {"no vertex file", "mesh.voct", -1, -1, 0, false},
        {"vertex file cut short", "mesh.voct", 8192, -1, 0, false},
        {"triangle file cut short", "mesh.toct", 8192 * 3, -1, 0, false},
        {"a triangle names no vertex", "mesh.toct", -2, 40, 0x7f7f7f7f, false},
        {"a vertex that is not a number", "mesh.voct", -2, 0, 0x7fc00000, false},
        {"a vertex moved within the box", "mesh.voct", -2, 4, 0x3f000000, false},
        {"one bit flipped in a node's box", "mesh.oct", -2, firstBox, 0x40000000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string broken = dir + "/broken";
        fs::remove_all(broken);
        fs::create_directories(broken);
        for (const char* f : {"mesh.oct", "mesh.voct", "mesh.toct", "mesh.bm"}) fs::copy_file(folder + "/" + f, broken + "/" + f);
        const std::string target = broken + "/" + c.file;
        if (c.keep == -1) fs::remove(target);
        if (c.keep >= 0) fs::resize_file(target, static_cast<std::uintmax_t>(c.keep));
        if (c.poke >= 0) {
            auto bytes = testutil::ReadFile(target);
            std::uint32_t word = c.word;
            if (c.flip) {
                std::memcpy(&word, &bytes[static_cast<std::size_t>(c.poke)], 4);
                word ^= c.word;
            }
            std::memcpy(&bytes[static_cast<std::size_t>(c.poke)], &word, 4);
            testutil::WriteFile(target, bytes.data(), bytes.size());
        }
        for (const char* out : {"good", "fresh"}) {
            const auto run = Tiles(dir, "broken/mesh.oct " + std::string(out));
            EXPECT_EQ(run.status, 1) << run.out;
            EXPECT_NE(run.out.find("Error: broken/mesh.oct: "), std::string::npos) << run.out;
            // Damage inside the files is found by the octree check, which names the node.
            if (c.keep == -2) {
                EXPECT_NE(run.out.find("the octree is unsound at node "), std::string::npos) << run.out;
            }
        }
        EXPECT_FALSE(testutil::Exists(dir + "/fresh"));
        EXPECT_TRUE(DirectoryBytes(dir + "/good") == good);
        for (const auto& e : fs::directory_iterator(dir))
            EXPECT_EQ(e.path().filename().string().find(".partial"), std::string::npos) << e.path();
    }
}

// --precision caps the lattice: the step is the largest power of two at
// most both it and 1/16 of the mean edge, every full-resolution position is
// the nearest point of that lattice to the octree's vertex (so within half a
// step per axis), and the leaves declare just that rounding.
TEST(Tiles, PrecisionSetsTheLattice)
{
    const auto& made = Octree(Variants[0]);
    ASSERT_TRUE(made.ok) << made.why;
    const std::string octree = made.built.octree, dir = testutil::ScratchDir();
    ASSERT_EQ(probe::Octprobe(dir, "export " + octree + " back.ply").status, 0);
    probe::Ply ply;
    ASSERT_TRUE(probe::ReadPly(dir + "/back.ply", ply));
    const LatticeFinder finder(Widened(ply.positions));
    // The mean edge, measured here over the exported triangles.
    double edges = 0;
    for (const auto& f : ply.faces)
        for (int k = 0; k < 3; ++k) {
            const auto& a = ply.positions[static_cast<std::size_t>(f[k])];
            const auto& b = ply.positions[static_cast<std::size_t>(f[(k + 1) % 3])];
            edges += std::hypot(double(a.x) - b.x, double(a.y) - b.y, double(a.z) - b.z);
        }
    const double mean = edges / (3.0 * static_cast<double>(ply.faces.size()));
    const auto below = [](double limit) { return std::exp2(std::floor(std::log2(limit))); };
    struct Case {
        const char* options;
        double step;
    };
    const Case cases[] = {
        {"", below(mean / 16)},
        {"--precision 0.0001 ", below(0.0001)},                 // finer than the default
        {"--precision 3e-4 ", below(3e-4)},                      // not a power of two itself
        {"--precision 1000 ", below(mean / 16)},                 // coarser than the mesh asks: the mesh's
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        fs::remove_all(dir + "/out");
        const auto run = Tiles(dir, std::string(c.options) + "--budget 3000 " + octree + " out");
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(probe::Octprobe(dir, "check out/tileset.json").status, 0);
        std::size_t leaves = 0;
        for (const tiles::Tile& t : tiles::ReadTileset(dir + "/out")) {
            if (!t.leaf) continue;
            ++leaves;
            EXPECT_EQ(t.lattice, c.step) << t.uri;
            EXPECT_NEAR(t.error, std::sqrt(3.0) / 2 * c.step, 1e-12) << t.uri;
            for (const tiles::Vec3& p : t.positions) {
                const long id = finder.Find(p, t.lattice);
                ASSERT_GE(id, 0) << t.uri << ": not the lattice point of an octree vertex";
                const auto& q = ply.positions[static_cast<std::size_t>(id)];
                const double was[3] = {q.x, q.y, q.z};
                for (int a = 0; a < 3; ++a) EXPECT_LE(std::fabs(p[a] - was[a]), c.step / 2);
            }
        }
        EXPECT_GT(leaves, 0u);
    }
    // More steps across the model than a float counts exactly (2^24): the
    // lattice stays as coarse as a tile the model's width needs, the
    // tileset stays sound, and the run says so.
    double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (const Point3& p : ply.positions) {
        const double q[3] = {p.x, p.y, p.z};
        for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], q[a]), hi[a] = std::max(hi[a], q[a]);
    }
    const double extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    fs::remove_all(dir + "/out");
    const auto fine = Tiles(dir, "--precision 1e-9 --budget 3000 " + octree + " out");
    ASSERT_EQ(fine.status, 0) << fine.out << fine.err;
    EXPECT_NE(fine.out.find("--precision 1e-09 asks for more steps across the model than a float counts"), std::string::npos)
        << fine.out;
    EXPECT_EQ(probe::Octprobe(dir, "check out/tileset.json").status, 0);
    for (const tiles::Tile& t : tiles::ReadTileset(dir + "/out")) {
        if (!t.leaf) continue;
        EXPECT_GE(t.lattice, extent * 0x1p-23) << t.uri;
        EXPECT_LE(t.lattice, extent * 0x1p-21) << t.uri;
        for (const tiles::Vec3& p : t.positions) ASSERT_GE(finder.Find(p, t.lattice), 0) << t.uri;
    }
}

TEST(Tiles, CommandLineMistakesAreUsageErrors)
{
    const std::string dir = testutil::ScratchDir();
    for (const char* args : {"", "only.oct", "mesh.roct out", "--budget 0 mesh.oct out", "--offset 1 2 mesh.oct out",
                             "--threads 0 mesh.oct out", "--threads two mesh.oct out", "--precision 0 mesh.oct out",
                             "--precision -1 mesh.oct out", "--precision nan mesh.oct out", "--precision 1mm mesh.oct out",
                             "--unknown mesh.oct out"}) {
        const auto run = Tiles(dir, args);
        EXPECT_EQ(run.status, 2) << args;
        EXPECT_NE(run.err.find("usage: octtiles"), std::string::npos) << args;
    }
    const auto help = Tiles(dir, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("tileset.json"), std::string::npos);
    // A map system PROJ cannot use is refused with its reason before the
    // octree is opened (there is none here).
    const std::pair<const char*, const char*> refused[] = {
        {"--up w mesh.oct out", "--up needs x, y, z, -x, -y or -z"},
        {"--crs EPSG:99999 mesh.oct out", "PROJ does not know EPSG:99999: proj_create: crs not found"},
        {"--crs EPSG:4326 mesh.oct out", "has angular coordinates (degree)"},
        {"--crs '+proj=longlat +type=crs' mesh.oct out", "has angular coordinates"},
        {"--crs nonsense mesh.oct out", "PROJ does not know nonsense"},
        // German heights need a geoid grid that Debian's proj-data lacks.
        {"--crs EPSG:25832+7837 mesh.oct out", "PROJ knows only a ballpark way from EPSG:25832+7837 to WGS 84"},
    };
    for (const auto& [args, reason] : refused) {
        const auto run = Tiles(dir, args);
        EXPECT_EQ(run.status, 2) << args;
        EXPECT_NE(run.err.find(reason), std::string::npos) << args << ": " << run.err;
    }
}


// A wavy grid of double vertices dx by dy apart from `corner`, as a binary PLY.
std::vector<tiles::Vec3> WriteGrid(const std::string& path, int nx, int ny, const tiles::Vec3& corner, double dx, double dy)
{
    std::vector<tiles::Vec3> v;
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
            v.push_back({corner[0] + dx * i, corner[1] + dy * j, corner[2] + 3 * std::sin(i * 0.05) * std::cos(j * 0.07)});
    const std::string ply = grid::GridPly(v, nx, ny, false);
    testutil::WriteFile(path, ply.data(), ply.size());
    return v;
}

// The grid 0.37 by 0.41 apart near (5,000,000, 4,000,000), where a float is off by up to 0.5.
std::vector<tiles::Vec3> WriteFarGrid(const std::string& path, int nx, int ny)
{
    return WriteGrid(path, nx, ny, {5000000.123, 4000000.456, 250.5}, 0.37, 0.41);
}

// A mesh with double coordinates near 5,000,000 (where a float is off by up
// to 0.5) through plyconvert --shift, the pipeline and octtiles --offset: the
// tileset puts every vertex back within its rounding to the lattice and 1 mm.
TEST(Tiles, ShiftedCoordinatesComeBackThroughTheRootTransform)
{
    const std::string dir = testutil::ScratchDir();
    const std::vector<tiles::Vec3> original = WriteFarGrid(dir + "/far.ply", 300, 200);
    const auto convert = testutil::Run(dir, std::string(PLYCONVERT_PATH) + " --shift auto --shift-file shift.txt far.ply near.ply");
    ASSERT_EQ(convert.status, 0) << convert.out;
    const std::vector<unsigned char> shift = testutil::ReadFile(dir + "/shift.txt");
    const std::string printed = "shift: " + std::string(shift.begin(), shift.end() - 1) + " subtracted";
    EXPECT_NE(convert.out.find(printed), std::string::npos) << convert.out << printed;
    octree_build::Built built;
    std::string why;
    ASSERT_TRUE(octree_build::Build(dir, {.ply = true, .morePly = {"near.ply"}}, built, why)) << why;
    ASSERT_EQ(Tiles(dir, "--budget 5000 --offset shift.txt mesh.oct out").status, 0);
    EXPECT_EQ(probe::Octprobe(dir, "check out/tileset.json").status, 0);

    // Each position within half its tile's lattice step of where it was,
    // and 1 mm more for the float rounding of the shifted mesh.
    const std::vector<tiles::Tile> tileset = tiles::ReadTileset(dir + "/out");
    double lattice = 0;
    for (const tiles::Tile& t : tileset) lattice = std::max(lattice, t.lattice);
    ASSERT_LT(lattice, 0.37 / 2);
    const VertexFinder finder(original, lattice / 2 + 1e-3);
    std::vector<bool> seen(original.size(), false);
    for (const tiles::Tile& t : tileset) {
        for (const tiles::Vec3& p : t.positions) {
            const long k = finder.Find(p);
            ASSERT_GE(k, 0) << t.uri << ": " << p[0] << " " << p[1] << " " << p[2];
            if (!t.leaf) continue;
            seen[static_cast<std::size_t>(k)] = true;
            for (int a = 0; a < 3; ++a) EXPECT_LE(std::fabs(p[a] - original[static_cast<std::size_t>(k)][a]), t.lattice / 2 + 1e-3);
        }
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0);
}

// The model turned by --up: each row says where the model's axes go in the
// tileset's frame (the named axis onto +z, never a mirror). Every
// full-resolution vertex, carried by the root transform, lies where the
// turn puts it, and the tileset records the axis it was given.
TEST(Tiles, UpAxisTurnsTheModelUpright)
{
    const std::string dir = testutil::ScratchDir();
    const std::vector<tiles::Vec3> original = WriteGrid(dir + "/grid.ply", 50, 40, {10.25, -20.5, 5}, 0.37, 0.41);
    ASSERT_EQ(testutil::Run(dir, std::string(PLYCONVERT_PATH) + " grid.ply near.ply").status, 0);
    octree_build::Built built;
    std::string why;
    ASSERT_TRUE(octree_build::Build(dir, {.ply = true, .morePly = {"near.ply"}}, built, why)) << why;
    struct Row {
        const char* up;
        int from[3];  // the tileset's x, y, z are the model's axes from[k], times sign[k]
        int sign[3];
    };
    const Row rows[] = {{"z", {0, 1, 2}, {1, 1, 1}},  {"y", {0, 2, 1}, {1, -1, 1}},  {"-y", {0, 2, 1}, {1, 1, -1}},
                        {"x", {2, 1, 0}, {-1, 1, 1}}, {"-x", {2, 1, 0}, {1, 1, -1}}, {"-z", {0, 1, 2}, {1, -1, -1}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.up);
        const std::string out = std::string("out") + row.up;
        ASSERT_EQ(Tiles(dir, std::string("--budget 2000 --up ") + row.up + " mesh.oct " + out).status, 0);
        EXPECT_EQ(probe::Octprobe(dir, "check " + out + "/tileset.json").status, 0);
        TileMatrix root;
        nlohmann::json asset;
        const std::vector<tiles::Tile> tileset = tiles::ReadTilesetInRootFrame(dir + "/" + out, root, asset);
        if (std::string(row.up) == "z") EXPECT_FALSE(asset.contains("extras"));
        else EXPECT_EQ(asset["extras"]["up"], row.up);
        const std::string told = std::string("up axis           ") + row.up + (std::string(row.up) == "z" ? "\n" : " (turned");
        EXPECT_NE(probe::Octprobe(dir, "info " + out + "/tileset.json").out.find(told), std::string::npos);
        std::vector<tiles::Vec3> turned;
        for (const tiles::Vec3& p : original)
            turned.push_back({row.sign[0] * p[row.from[0]], row.sign[1] * p[row.from[1]], row.sign[2] * p[row.from[2]]});
        double lattice = 0;
        for (const tiles::Tile& t : tileset) lattice = std::max(lattice, t.lattice);
        const VertexFinder finder(turned, lattice / 2 + 1e-4);
        std::size_t found = 0;
        for (const tiles::Tile& t : tileset) {
            if (!t.leaf) continue;
            for (const tiles::Vec3& p : t.positions) {
                const TileVector w = ApplyMatrix(root, p, 1);
                ASSERT_GE(finder.Find(w), 0) << t.uri << ": " << w[0] << " " << w[1] << " " << w[2];
                ++found;
            }
        }
        EXPECT_GE(found, original.size());
    }
}

// A 2 km site in UTM zone 32N, shifted to floats and tiled with --crs:
// every full-resolution vertex, carried by the tileset's transforms to
// earth-centred coordinates and turned back into UTM by cs2cs, lies on its
// input position within 1 cm and the tiles' stated rounding (a single rigid
// turn of the whole site would miss by decimetres at its corners). The root
// frame's up is the ellipsoid's normal at its origin.
TEST(Tiles, PlacedOnTheGlobeVertexByVertex)
{
    const std::string dir = testutil::ScratchDir();
    const std::vector<tiles::Vec3> original = WriteGrid(dir + "/site.ply", 201, 151, {499000.125, 4999000.5, 250.5}, 10, 10);
    ASSERT_EQ(testutil::Run(dir, std::string(PLYCONVERT_PATH) + " --shift auto --shift-file shift.txt site.ply near.ply").status, 0);
    octree_build::Built built;
    std::string why;
    ASSERT_TRUE(octree_build::Build(dir, {.ply = true, .morePly = {"near.ply"}}, built, why)) << why;
    const auto run = Tiles(dir, "--budget 5000 --precision 0.001 --offset shift.txt --crs EPSG:32632 mesh.oct out");
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("placed on the globe from EPSG:32632 (WGS 84 / UTM zone 32N)"), std::string::npos) << run.out;
    EXPECT_EQ(probe::Octprobe(dir, "check out/tileset.json").status, 0);

    TileMatrix root;
    nlohmann::json asset;
    const std::vector<tiles::Tile> tileset = tiles::ReadTilesetInRootFrame(dir + "/out", root, asset);
    EXPECT_EQ(asset["extras"]["crs"]["source"], "EPSG:32632");
    const auto info = probe::Octprobe(dir, "info out/tileset.json");
    EXPECT_NE(info.out.find("placed from       EPSG:32632 (WGS 84 / UTM zone 32N)"), std::string::npos) << info.out;
    // Its export keeps the centimetres: written in the frame on the globe,
    // not in earth-centred floats, and it says so.
    const auto exported = probe::Octprobe(dir, "export out/tileset.json full.ply");
    EXPECT_NE(exported.out.find("in the tileset's frame: east-north-up, metres"), std::string::npos) << exported.out;
    const std::vector<unsigned char> ply = testutil::ReadFile(dir + "/full.ply");
    const std::string head(ply.begin(), ply.begin() + 400);
    const std::size_t body = head.find("end_header\n") + 11;
    float largest = 0;
    for (std::size_t at = body; at + 12 <= ply.size() && at < body + 12 * original.size(); at += 4) {
        float c;
        std::memcpy(&c, &ply[at], 4);
        largest = std::max(largest, std::fabs(c));
    }
    EXPECT_GT(largest, 500);
    EXPECT_LT(largest, 1500);
    double rounding = 0;
    const std::vector<tiles::Vec3> earth = tiles::FullResolution(tileset, root, rounding);
    ASSERT_GT(rounding, 0);
    ASSERT_LT(rounding, 1e-3);
    const std::vector<tiles::Vec3> utm = proj::Cs2cs(dir, "EPSG:4978", "EPSG:32632", earth);
    const VertexFinder finder(original, 0.01 + rounding);
    std::vector<bool> seen(original.size(), false);
    for (const tiles::Vec3& q : utm) {
        const long k = finder.Find(q);
        ASSERT_GE(k, 0) << q[0] << " " << q[1] << " " << q[2];
        seen[static_cast<std::size_t>(k)] = true;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0);

    // The root's z axis against the normal at the latitude and longitude
    // that PROJ gives for its origin.
    const std::vector<tiles::Vec3> at = proj::Cs2cs(dir, "EPSG:4978", "EPSG:4979", {{root[12], root[13], root[14]}});
    ASSERT_EQ(at.size(), 1u);
    const double lat = at[0][0] * M_PI / 180, lon = at[0][1] * M_PI / 180;  // EPSG:4979 is latitude first
    const double normal[3] = {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(root[8 + k], normal[k], 1e-9);
}

// octprobe's tileset check on a good tileset damaged one way at a time.
// The first tile without children, and its lattice step (its declared
// error is sqrt(3)/2 of it).
nlohmann::json& Leaf(nlohmann::json& j)
{
    nlohmann::json* t = &j["root"];
    while (t->contains("children")) t = &(*t)["children"][0];
    return *t;
}
double LeafStep(nlohmann::json& j) { return Leaf(j)["geometricError"].get<double>() * 2 / std::sqrt(3.0); }

TEST(TilesetCheck, FlagsBrokenTilesets)
{
    const auto& made = Octree(Variants[0]);
    ASSERT_TRUE(made.ok) << made.why;
    const std::string octree = made.built.octree, dir = testutil::ScratchDir();
    ASSERT_EQ(Tiles(dir, "--budget 3000 " + octree + " good").status, 0);
    const auto good = nlohmann::json::parse(testutil::ReadFile(dir + "/good/tileset.json"));
    ASSERT_TRUE(good["root"].contains("children"));
    const std::string firstChildUri = good["root"]["children"][0]["content"]["uri"];
    struct Case {
        const char* name;
        void (*damage)(nlohmann::json&);
        const char* removed;  // a tile file to remove, or null
        const char* says;
    };
    const Case cases[] = {
        {"child box outside its parent", [](nlohmann::json& j) { j["root"]["children"][0]["transform"][12] = 100.0; }, nullptr,
         "root.children[0]: its box reaches outside its parent's box"},
        {"child error above its parent's",
         [](nlohmann::json& j) { j["root"]["children"][0]["geometricError"] = j["root"]["geometricError"].get<double>() * 2; },
         nullptr, "more than its parent's"},
        {"error 0 above children", [](nlohmann::json& j) { j["root"]["geometricError"] = 0.0; }, nullptr,
         "root has geometricError 0 but children that refine it"},
        {"missing tile", [](nlohmann::json&) {}, "first child", "cannot be opened"},
        {"content outside its box", [](nlohmann::json& j) { j["root"]["children"][0]["boundingVolume"]["box"][3] = 1e-3; },
         nullptr, "reaches outside the tile's box"},
        {"transform not affine", [](nlohmann::json& j) { j["root"]["transform"][3] = 0.5; }, nullptr, "not affine"},
        {"no root refine", [](nlohmann::json& j) { j["root"].erase("refine"); }, nullptr, "root has no refine"},
        {"wrong version", [](nlohmann::json& j) { j["asset"]["version"] = "2.0"; }, nullptr, "asset.version"},
        // A full-resolution tile declares sqrt(3)/2 of its lattice step.
        {"leaf error below its rounding", [](nlohmann::json& j) { Leaf(j)["geometricError"] = Leaf(j)["geometricError"].get<double>() / 2; },
         nullptr, "less than its rounding to a lattice"},
        {"positions half a step off the lattice",
         [](nlohmann::json& j) { Leaf(j)["transform"][12] = Leaf(j)["transform"][12].get<double>() + LeafStep(j) / 2; }, nullptr,
         "are not whole steps of its lattice"},
        {"a crack of one step",
         [](nlohmann::json& j) { Leaf(j)["transform"][13] = Leaf(j)["transform"][13].get<double>() + LeafStep(j); }, nullptr,
         "meet a step apart, not on the same points"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir + "/bad");
        fs::copy(dir + "/good", dir + "/bad");
        nlohmann::json j = good;
        c.damage(j);
        const std::string text = j.dump();
        testutil::WriteFile(dir + "/bad/tileset.json", text.data(), text.size());
        if (c.removed) fs::remove(dir + "/bad/" + firstChildUri);
        const auto run = probe::Octprobe(dir, "check bad/tileset.json");
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
    }
    EXPECT_EQ(probe::Octprobe(dir, "check good/tileset.json").out, "good/tileset.json: sound\n");
}


// Tilesets made to break a reader: each is refused with a reason, quickly,
// with a status below 128 (no crash, no hang, no endless read).
TEST(TilesetCheck, HostileTilesetsAreRefusedQuickly)
{
    const auto& made = Octree(Variants[0]);
    ASSERT_TRUE(made.ok) << made.why;
    const std::string octree = made.built.octree, dir = testutil::ScratchDir();
    ASSERT_EQ(Tiles(dir, "--budget 3000 " + octree + " good").status, 0);
    const auto good = nlohmann::json::parse(testutil::ReadFile(dir + "/good/tileset.json"));
    const auto write = [](const std::string& path, const std::string& text) { testutil::WriteFile(path, text.data(), text.size()); };
    // The good tileset with the first child's content URI replaced.
    const auto childUri = [&](const std::string& t, const std::string& uri) {
        nlohmann::json j = good;
        j["root"]["children"][0]["content"]["uri"] = uri;
        write(t + "/tileset.json", j.dump());
    };
    // A tileset whose root's only child is an external tileset.
    const auto external = [&](const std::string& path, const std::string& uri) {
        nlohmann::json j = good;
        j["root"]["children"] = nlohmann::json::array({good["root"]["children"][0]});
        j["root"]["children"][0]["content"]["uri"] = uri;
        write(path, j.dump());
    };
    struct Case {
        const char* name;
        std::function<void(const std::string& t)> make;
        const char* says;
    };
    const Case cases[] = {
        {"empty content URI", [&](const std::string& t) { childUri(t, ""); }, "is not a regular file"},
        {"content URI naming the folder", [&](const std::string& t) { childUri(t, "."); }, "is not a regular file"},
        {"content URI naming the parent", [&](const std::string& t) { childUri(t, ".."); }, "lies outside the tileset's folder"},
        {"content URI naming a device", [&](const std::string& t) { childUri(t, "/dev/zero"); }, "is not a relative path"},
        {"content URI with a scheme", [&](const std::string& t) { childUri(t, "http://localhost/0.glb"); }, "is not a relative path"},
        {"content URI climbing out", [&](const std::string& t) { childUri(t, "../good/0.glb"); }, "lies outside the tileset's folder"},
        {"content URI climbing out in escapes", [&](const std::string& t) { childUri(t, "%2e%2e/good/0.glb"); },
         "lies outside the tileset's folder"},
        {"content URI escaping a device", [&](const std::string& t) { childUri(t, "%2Fdev%2Fzero"); }, "is not a relative path"},
        {"content URI escaping a NUL", [&](const std::string& t) { childUri(t, "0.glb%00.x"); }, "is not a relative path"},
        {"symlink out of the folder",
         [&](const std::string& t) {
             fs::create_symlink("/dev/zero", t + "/zero.glb");
             childUri(t, "zero.glb");
         },
         "lies outside the tileset's folder"},
        {"a FIFO", [&](const std::string& t) {
             ASSERT_EQ(mkfifo((t + "/fifo.glb").c_str(), 0600), 0);
             childUri(t, "fifo.glb");
         },
         "is not a regular file"},
        {"100,000 levels of nesting",
         [&](const std::string& t) { write(t + "/tileset.json", std::string(100000, '[') + std::string(100000, ']')); },
         "nests deeper than"},
        {"8,000 nested tiles",
         [&](const std::string& t) {
             std::string text = "{\"asset\":{\"version\":\"1.1\"},\"geometricError\":1,\"root\":";
             for (int k = 0; k < 8000; ++k) text += "{\"geometricError\":1,\"refine\":\"REPLACE\",\"children\":[";
             for (int k = 0; k < 8000; ++k) text += "]}";
             write(t + "/tileset.json", text + "}");
         },
         "nests deeper than"},
        {"asset.version a number",
         [&](const std::string& t) {
             nlohmann::json j = good;
             j["asset"]["version"] = 1.1;
             write(t + "/tileset.json", j.dump());
         },
         "asset.version"},
        {"a tileset naming itself", [&](const std::string& t) { external(t + "/tileset.json", "tileset.json"); },
         "refers back to itself"},
        {"eight tilesets naming each other",
         [&](const std::string& t) {
             for (int k = 0; k < 8; ++k) {
                 nlohmann::json j = good;
                 j["root"]["children"] = nlohmann::json::array();
                 for (int n = 0; n < 8; ++n) {
                     nlohmann::json child = good["root"]["children"][0];
                     const char name[] = {'t', static_cast<char>('0' + n), '.', 'j', 's', 'o', 'n', 0};
                     child["content"]["uri"] = name;
                     j["root"]["children"].push_back(child);
                 }
                 const char name[] = {'/', 't', static_cast<char>('0' + k), '.', 'j', 's', 'o', 'n', 0};
                 write(t + name, j.dump());
             }
             external(t + "/tileset.json", "t0.json");
         },
         "refers back to itself"},
        {"an error beyond any float",
         [&](const std::string& t) {
             write(t + "/tileset.json",
                   "{\"asset\":{\"version\":\"1.1\"},\"geometricError\":1e400,\"root\":" + good["root"].dump() + "}");
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string t = dir + "/bad";
        fs::remove_all(t);
        fs::copy(dir + "/good", t);
        c.make(t);
        const auto run = testutil::Run(dir, std::string("timeout 30 ") + OCTPROBE_PATH + " check bad/tileset.json");
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
    }
    // Escapes name files as a viewer's request would: %30 is the digit 0.
    const std::string t = dir + "/escaped";
    fs::copy(dir + "/good", t);
    nlohmann::json j = good;
    const std::string plain = j["root"]["children"][0]["content"]["uri"];
    char uri[256];
    std::snprintf(uri, sizeof uri, "%%%02X%s", static_cast<unsigned>(plain[0]), plain.c_str() + 1);
    j["root"]["children"][0]["content"]["uri"] = uri;
    write(t + "/tileset.json", j.dump());
    EXPECT_EQ(probe::Octprobe(dir, "check escaped/tileset.json").out, "escaped/tileset.json: sound\n") << uri;
}

// What octtiles finds in its output directory: its own earlier tileset is
// replaced, anything else only when forced, and its own input never.
TEST(Tiles, OutputDirectoryHoldsNothingItDidNotWrite)
{
    const auto& made = Octree(Variants[0]);
    ASSERT_TRUE(made.ok) << made.why;
    const std::string folder = fs::path(made.built.octree).parent_path(), dir = testutil::ScratchDir();
    for (const char* f : {"mesh.oct", "mesh.voct", "mesh.toct", "mesh.bm"}) {
        fs::create_directories(dir + "/work");
        fs::copy_file(folder + "/" + f, dir + "/work/" + f);
    }
    const auto write = [](const std::string& path) { testutil::WriteFile(path, "mine", 4); };
    struct Case {
        const char* name;
        std::function<void()> before;
        const char* args;
        int status;
        const char* says;          // in the output
        const char* kept;          // a file that must still be there afterwards, or null
    };
    const Case cases[] = {
        {"a new directory", [] {}, "work/mesh.oct new", 0, "-> new: ", nullptr},
        {"its own earlier tileset", [] {}, "work/mesh.oct new", 0, "-> new: ", nullptr},
        {"an empty directory", [&] { fs::create_directory(dir + "/empty"); }, "work/mesh.oct empty", 0, "-> empty: ", nullptr},
        {"a user's file", [&] { write(dir + "/new/notes.txt"); }, "work/mesh.oct new", 1,
         "holds notes.txt, which octtiles did not write", "new/notes.txt"},
        {"a user's folder", [&] { fs::create_directory(dir + "/empty/photos"); }, "work/mesh.oct empty", 1,
         "holds photos, which octtiles did not write", "empty/photos"},
        {"a user's file, forced", [] {}, "--force work/mesh.oct new", 0, "-> new: ", nullptr},
        {"its own input", [] {}, "work/mesh.oct work", 1, "holds the input work/mesh.oct", "work/mesh.voct"},
        {"its own input, forced", [] {}, "--force work/mesh.oct work/", 1, "holds the input", "work/mesh.oct"},
        {"the current directory", [] {}, "work/mesh.oct .", 1, "must be named by its own name", nullptr},
        {"a file", [&] { write(dir + "/file"); }, "work/mesh.oct file", 1, "exists and is not a directory", "file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        const auto run = Tiles(dir, c.args);
        EXPECT_EQ(run.status, c.status) << run.out;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
        if (c.kept) {
            EXPECT_TRUE(fs::exists(dir + "/" + c.kept)) << c.kept;
        }
        for (const auto& e : fs::directory_iterator(dir))
            EXPECT_EQ(e.path().filename().string().find(".partial"), std::string::npos) << e.path();
    }
    EXPECT_FALSE(fs::exists(dir + "/new/notes.txt"));  // forced away
    // A killed run's temporary directory goes with the next run on the same
    // output; a running process's stays.
    const std::string dead = dir + "/.new.partial-2147483646", alive = dir + "/.new.partial-" + std::to_string(getpid());
    fs::create_directories(dead + "/x");
    fs::create_directories(alive);
    ASSERT_EQ(Tiles(dir, "work/mesh.oct new").status, 0);
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(alive));
    fs::remove_all(alive);
}

}  // namespace
