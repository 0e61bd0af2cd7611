// The round trip, in the record variant of the build: a generated PLY mesh
// (with a few triangles the indexer drops) through Quorlan, Brantle and
// Morvane; octprobe finds both octrees sound and exports the mesh back.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "octree_build.h"
#include "probe_fixture.h"
#include "shared/raw_triangle.h"
#include "shared/raw_triangle_file.h"
#include "raw_file_reader.h"
#include "test_util.h"

namespace {

const std::string Letter = UseConf ? "q" : UseColor ? "c" : "";
using Key = std::tuple<float, float, float>;
using Triple = std::array<Key, 3>;

Key KeyOf(const Point3& p) { return {p.x + 0.0f, p.y + 0.0f, p.z + 0.0f}; }  // -0 as +0

// Faces the indexer drops: a triangle again in another vertex order, again as
// it was, reversed, and one whose vertices 0 and 3 share a position.
std::string FaultyPly()
{
    const std::string extra = UseColor ? "property uchar red\nproperty uchar green\nproperty uchar blue\n"
                              : UseConf ? "property float confidence\n" : "";
    const std::string value = UseColor ? " 10 20 30" : UseConf ? " 0.25" : "";
    std::string s = "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n" + extra +
                    "element face 5\nproperty list uchar int vertex_indices\nend_header\n";
    for (const char* p : {"0.1 0.2 0.3", "0.5 0.2 0.3", "0.1 0.6 0.3", "0.1 0.2 0.3"}) s += std::string(p) + value + "\n";
    return s + "3 0 1 2\n3 1 2 0\n3 0 1 2\n3 0 2 1\n3 3 1 0\n";
}

// Vertex i of the PLY carries the colour or confidence of the raw vertex.
[[maybe_unused]] void ExpectExtra(const probe::Ply&, std::size_t, const PlainRawVertex&) {}
[[maybe_unused]] void ExpectExtra(const probe::Ply& ply, std::size_t i, const ColorRawVertex& v)
{
    EXPECT_EQ(ply.colours[i], (std::array<unsigned char, 3>{v.red, v.green, v.blue})) << i;
}
[[maybe_unused]] void ExpectExtra(const probe::Ply& ply, std::size_t i, const ConfRawVertex& v)
{
    EXPECT_EQ(ply.confidences[i], v.confidence) << i;
}

std::vector<Triple> Triples(const probe::Ply& ply)
{
    std::vector<Triple> v;
    for (const auto& f : ply.faces) v.push_back({KeyOf(ply.positions[f[0]]), KeyOf(ply.positions[f[1]]), KeyOf(ply.positions[f[2]])});
    std::sort(v.begin(), v.end());
    return v;
}

// Builds mesh.(c|q)raw from a generated torus and the faulty faces, then both octrees.
void Pipeline(const std::string& dir, int triangles)
{
    const std::string faulty = FaultyPly();
    testutil::WriteFile(dir + "/faulty.ply", faulty.data(), faulty.size());
    const octree_build::Records records = UseColor  ? octree_build::Records::Colour
                                          : UseConf ? octree_build::Records::Confidence
                                                    : octree_build::Records::Plain;
    octree_build::Built built;
    std::string why;
    ASSERT_TRUE(octree_build::Build(dir, {.meshgen = "--triangles " + std::to_string(triangles), .records = records,
                                          .ply = true, .morePly = {"faulty.ply"}},
                                    built, why))
        << why;
}

TEST(ProbeRoundTrip, BothOctreesAreSoundAndTheMeshComesBack)
{
    const std::string dir = testutil::ScratchDir();
    ASSERT_NO_FATAL_FAILURE(Pipeline(dir, 150000));
    for (const std::string ext : {"roct", "oct"}) {
        const auto c = probe::Octprobe(dir, "check mesh." + Letter + ext);
        EXPECT_EQ(c.status, 0) << c.out;
        EXPECT_NE(c.out.find(": sound\n"), std::string::npos) << c.out;
    }

    // The input's triangles, less those with a repeated position and repeats.
    const std::vector<RawTriangle> input = ReadRawTriangles(dir + "/mesh." + Letter + "raw");
    std::vector<Triple> all, kept;
    std::set<Triple> seen;
    std::map<Key, const RawVertex*> extraOf;
    for (const RawTriangle& t : input) {
        const Triple p = {KeyOf(t.v[0].position), KeyOf(t.v[1].position), KeyOf(t.v[2].position)};
        for (const RawVertex& v : t.v) extraOf.emplace(KeyOf(v.position), &v);
        all.push_back(p);
        Triple sorted = p;
        std::sort(sorted.begin(), sorted.end());
        if (sorted[0] == sorted[1] || sorted[1] == sorted[2] || !seen.insert(sorted).second) continue;
        kept.push_back(p);
    }
    std::sort(all.begin(), all.end());
    std::sort(kept.begin(), kept.end());
    ASSERT_EQ(all.size(), kept.size() + 4) << "the faulty faces reach the raw file";

    ASSERT_EQ(probe::Octprobe(dir, "export mesh." + Letter + "oct whole.ply").status, 0);
    probe::Ply ply;
    ASSERT_TRUE(probe::ReadPly(dir + "/whole.ply", ply));
    EXPECT_TRUE(Triples(ply) == kept) << ply.faces.size() << " triangles exported, " << kept.size() << " expected";
    std::set<Key> distinct;
    for (const Point3& p : ply.positions) distinct.insert(KeyOf(p));
    EXPECT_EQ(distinct.size(), ply.positions.size()) << "each vertex is written once";
    EXPECT_EQ(ply.colour, UseColor);
    EXPECT_EQ(ply.confidence, UseConf);
    for (std::size_t i = 0; i < ply.positions.size(); ++i) {
        ExpectExtra(ply, i, *extraOf.at(KeyOf(ply.positions[i])));
    }

    // The raw octree gives back every input triangle, dropped ones included.
    ASSERT_EQ(probe::Octprobe(dir, "export mesh." + Letter + "roct raw.ply").status, 0);
    probe::Ply rawPly;
    ASSERT_TRUE(probe::ReadPly(dir + "/raw.ply", rawPly));
    EXPECT_TRUE(Triples(rawPly) == all);
}

TEST(ProbeRoundTrip, TheRootsSubtreesTogetherAreTheMesh)
{
    const std::string dir = testutil::ScratchDir();
    ASSERT_NO_FATAL_FAILURE(Pipeline(dir, 100000));
    probe::Ply whole;
    ASSERT_EQ(probe::Octprobe(dir, "export mesh." + Letter + "oct whole.ply --colour-by-leaf").status, 0);
    ASSERT_TRUE(probe::ReadPly(dir + "/whole.ply", whole));
    EXPECT_TRUE(whole.colour);
    const std::set<std::array<unsigned char, 3>> colours(whole.colours.begin(), whole.colours.end());
    EXPECT_GE(colours.size(), 8u);  // one per leaf

    // Nodes 1 to 8 are the root's children; their triangles may borrow vertices from each other.
    std::vector<Triple> pieces;
    for (int node = 1; node <= 8; ++node) {
        const std::string out = "part" + std::to_string(node) + ".ply";
        const auto r = probe::Octprobe(dir, "export mesh." + Letter + "oct " + out + " --node " + std::to_string(node));
        ASSERT_EQ(r.status, 0) << r.out;
        probe::Ply part;
        ASSERT_TRUE(probe::ReadPly(dir + "/" + out, part)) << out;
        const std::vector<Triple> t = Triples(part);
        pieces.insert(pieces.end(), t.begin(), t.end());
    }
    std::sort(pieces.begin(), pieces.end());
    EXPECT_TRUE(pieces == Triples(whole));
}

}  // namespace
