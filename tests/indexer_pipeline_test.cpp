// Morvane on raw octrees that Brantle built from generated meshes: the
// structure of the indexed octree checked against the input triangles.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "formats/octree/indexed_octree_file.h"
#include "indexer/first_pass.h"
#include "indexer/second_pass.h"
#include "indexer_fixture.h"
#include "shared/raw_octree.h"
#include "shared/raw_triangle_file.h"
#include "octree_build.h"
#include "raw_file_reader.h"
#include "test_util.h"

namespace {

using fixture::Letter;
using Key = std::tuple<float, float, float>;
using Positions = std::array<Key, 3>;

Key KeyOf(const Point3& p) { return {p.x + 0.0f, p.y + 0.0f, p.z + 0.0f}; }  // -0 as +0

const octree_build::Records Records = UseConf ? octree_build::Records::Confidence
                                      : UseColor ? octree_build::Records::Colour
                                                 : octree_build::Records::Plain;

// Builds m.raw with meshgen, the raw octree with Brantle, then runs Morvane.
fixture::Output Pipeline(const std::string& dir, const std::string& meshgenOptions)
{
    octree_build::Built built;
    std::string why;
    // A failed build is reported without stopping the test, so the output Morvane left is still
    // read. The run result in built.morvane gives the caller its exit status.
    EXPECT_TRUE(octree_build::Build(dir, {.meshgen = meshgenOptions, .records = Records, .name = "m"}, built, why)) << why;
    return fixture::ReadOutput(dir, "m", built.morvane);
}

// Every vertex stored once, by the leaf whose cell holds it; every input
// triangle that is neither degenerate nor a repeat kept exactly once, by a
// leaf owning one of its vertices; every number resolved to its owner; sharer
// slots naming exactly the other leaves whose raw triangles use the vertex.
void CheckAgainstInput(const std::string& dir, const fixture::Output& out)
{
    // These are the triangles meshgen wrote, before Brantle distributed them into leaves. They
    // decide which triangles the indexed octree must keep.
    const std::vector<RawTriangle> input = ReadRawTriangles(dir + "/m" + fixture::RawExt);
    RawOctree raw;
    std::string why;
    ASSERT_EQ(ReadRawOctree((dir + "/m" + fixture::RawOctExt).c_str(), raw, why), RawOctreeRead::Ok) << why;
    const fixture::IndexedFile& f = out.octree;
    // The indexed octree keeps the raw tree's links unchanged: the same node count, the same
    // 12-byte link records and the same 24-byte box.
    ASSERT_EQ(f.links.size(), raw.nodes.size());
    EXPECT_EQ(std::memcmp(f.links.data(), raw.nodes.data(), 12 * raw.nodes.size()), 0);
    EXPECT_EQ(std::memcmp(&f.box, &raw.box, 24), 0);
    const std::int32_t n = static_cast<std::int32_t>(f.nodes.size());

    // byNumber resolves a vertex number to the leaf that stores it and to its position, and
    // numberOf goes the other way. slotsOf gathers the filled sharer slots of each stored vertex
    // for the last check.
    std::map<std::int32_t, std::pair<std::int32_t, Key>> byNumber;  // number -> owner, position
    std::map<Key, std::int32_t> numberOf;
    std::map<std::pair<std::int32_t, Key>, std::vector<std::uint8_t>> slotsOf;  // (owner, position) -> filled slots
    // previousEnd is the end of the last leaf's range. nextVertexBlock is the block where the next
    // non-empty vertex run must start. vertices is the running total of stored vertices.
    std::int32_t previousEnd = 0, nextVertexBlock = 0, vertices = 0;
    for (std::int32_t l = 0; l < n; ++l) {
        const IndexedNode& node = f.nodes[l];
        // Interior nodes carry no number range and no vertex run.
        if (!f.links[l].isLeaf) {
            EXPECT_EQ(node.rangeBegin, -1);
            EXPECT_TRUE(node.vertices.IsNull());
            continue;
        }
        // A leaf's range starts at or after the previous leaf's end and must hold all its stored
        // vertices, which are numbered rangeBegin, rangeBegin + 1, and so on.
        EXPECT_GE(node.rangeBegin, previousEnd) << "ranges ascend without overlapping";
        EXPECT_LE(node.rangeBegin + node.vertices.count, node.rangeEnd) << l;
        previousEnd = node.rangeEnd;
        // Only leaves with local vertices take blocks, so a leaf without any leaves the expected
        // start where it was.
        if (node.localVertices > 0) {
            EXPECT_EQ(node.vertices.block, nextVertexBlock) << "vertex runs lie back to back in node order";
            nextVertexBlock += static_cast<std::int32_t>(BlocksFor(node.localVertices, sizeof(IndexedVertex)));
        }
        const Box3 cell = NodeBox(f.links, f.box, l);
        const std::vector<IndexedVertex> vs = out.Vertices(l);
        for (std::size_t j = 0; j < vs.size(); ++j) {
            const IndexedVertex& v = vs[j];
            // A vertex outside its leaf's cell breaks ownership by cell, so the test stops here
            // rather than report knock-on failures.
            ASSERT_TRUE(cell.Contains(v.position)) << "leaf " << l << " vertex " << j;
            EXPECT_EQ(v.fixedOne, 1.0f);
            EXPECT_EQ(v.fixedZero, 0u);
            const Key key = KeyOf(v.position);
            // The emplace fails if any leaf has already stored this position, and that counts as
            // storing it twice. A vertex's number is its leaf's rangeBegin plus its index in the
            // run.
            ASSERT_TRUE(numberOf.emplace(key, node.rangeBegin + static_cast<std::int32_t>(j)).second) << "stored twice";
            byNumber[node.rangeBegin + static_cast<std::int32_t>(j)] = {l, key};
            std::vector<std::uint8_t>& slots = slotsOf[{l, key}];
            // 255 marks a free slot; any other value is an index into the owner's neededNodes.
            for (const std::uint8_t s : v.sharers)
                if (s != 255) slots.push_back(s);
        }
        vertices += static_cast<std::int32_t>(vs.size());
        // A set drops repeats, so equal sizes mean each needed leaf is listed once. Each entry
        // must also be a different leaf of this octree.
        std::set<std::int32_t> needed(node.neededNodes.begin(), node.neededNodes.end());
        EXPECT_EQ(needed.size(), node.neededNodes.size()) << "leaf " << l << " lists a leaf twice";
        for (const std::int32_t w : node.neededNodes) {
            ASSERT_TRUE(w >= 0 && w < n && w != l && f.links[w].isLeaf) << "leaf " << l << " needs " << w;
        }
    }
    // The root's subtree count must match the vertices actually stored across all leaves.
    EXPECT_EQ(f.nodes[0].subtreeVertices, vertices);

    // Kept triangles, as positions in stored order.
    std::vector<Positions> kept;
    for (std::int32_t l = 0; l < n; ++l) {
        if (!f.links[l].isLeaf) continue;
        // Each kept triangle's numbers must resolve to stored vertices, and the leaf that keeps it
        // must own at least one of them.
        for (const IndexedTriangle& t : out.Triangles(l)) {
            Positions p;
            bool owned = false;
            for (int k = 0; k < 3; ++k) {
                const auto it = byNumber.find(t.v[k]);
                ASSERT_NE(it, byNumber.end()) << "leaf " << l << " names number " << t.v[k];
                p[k] = it->second.second;
                owned = owned || it->second.first == l;
            }
            EXPECT_TRUE(owned) << "leaf " << l << " keeps a triangle none of whose vertices it owns";
            kept.push_back(p);
        }
    }
    EXPECT_EQ(f.nodes[0].subtreeTriangles, static_cast<std::int32_t>(kept.size()));
    // Each input triangle is expected in its own corner order. It is dropped if two corners share
    // a position, or if the same three positions appeared earlier in any order or orientation. For
    // example, (p, q, r) after (r, p, q) or after (r, q, p) is a repeat, and (p, p, q) is
    // degenerate.
    std::vector<Positions> expected;
    std::set<std::array<Key, 3>> seen;
    for (const RawTriangle& t : input) {
        Positions p = {KeyOf(t.v[0].position), KeyOf(t.v[1].position), KeyOf(t.v[2].position)};
        std::array<Key, 3> sorted = p;
        std::sort(sorted.begin(), sorted.end());
        // After sorting, equal positions sit side by side, so comparing neighbours covers all
        // three pairs. seen holds the sorted triples already taken, so only a first occurrence is
        // expected.
        if (sorted[0] == sorted[1] || sorted[1] == sorted[2] || !seen.insert(sorted).second) continue;
        expected.push_back(p);
    }
    // Sorting both lists compares them as multisets and ignores which leaf keeps a triangle. Each
    // triangle must still keep the corner order of its first input occurrence.
    std::sort(kept.begin(), kept.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(kept == expected) << kept.size() << " triangles kept, " << expected.size() << " expected";

    // Users of each vertex: the other leaves whose raw triangles hold it.
    BlockStorage s;
    // The raw octree's block file, opened as file 0, holds each leaf's raw triangles.
    ASSERT_TRUE(s.Open(0, (dir + "/m" + fixture::RawOctExt + "b").c_str()));
    std::map<std::pair<std::int32_t, Key>, std::set<std::int32_t>> users;
    for (std::int32_t l = 0; l < n; ++l) {
        const NodeContent& c = raw.contents[l];
        // A leaf without a raw run has no triangles, so it uses no vertex.
        if (c.ref.count == 0) continue;
        std::vector<RawTriangle> ts(static_cast<std::size_t>(c.count));
        ASSERT_TRUE(s.ReadRecords(c.ref.Addr(), ts, c.ref.count, 0));
        for (const RawTriangle& t : ts)
            for (const RawVertex& v : t.v) {
                // Every raw vertex must have been stored by some leaf. A leaf whose raw triangles
                // use a vertex owned by a different leaf is one of that vertex's users, whether or
                // not the triangle is kept.
                const auto it = numberOf.find(KeyOf(v.position));
                ASSERT_NE(it, numberOf.end());
                const std::int32_t owner = byNumber[it->second].first;
                if (owner != l) users[{owner, it->first}].insert(l);
            }
    }
    s.Close(0);
    // Each filled slot names a user through the owner's neededNodes. Two slots naming the same
    // leaf count as an error.
    for (const auto& [vertex, slots] : slotsOf) {
        std::set<std::int32_t> named;
        for (const std::uint8_t q : slots) {
            ASSERT_LT(q, f.nodes[vertex.first].neededNodes.size());
            named.insert(f.nodes[vertex.first].neededNodes[q]);
        }
        EXPECT_EQ(named.size(), slots.size()) << "a user named twice";
        const auto it = users.find(vertex);
        const std::set<std::int32_t> expectedUsers = it == users.end() ? std::set<std::int32_t>{} : it->second;
        // A vertex has eight slots. With more than eight users the slots cannot name them all, so
        // only the checks above apply.
        if (expectedUsers.size() <= 8) {
            EXPECT_EQ(named, expectedUsers) << "leaf " << vertex.first;
        }
    }
}

// A torus of 400000 triangles must spread over more than 20 leaves, pass every structural check,
// and be reported as fully indexed.
TEST(MorvanePipeline, TorusWithManyLeaves)
{
    const std::string dir = testutil::ScratchDir();
    const fixture::Output out = Pipeline(dir, "--triangles 400000");
    ASSERT_EQ(out.run.status, 0);
    std::int32_t leaves = 0;
    for (const OctreeNode& l : out.octree.links) leaves += l.isLeaf ? 1 : 0;
    EXPECT_GT(leaves, 20);
    CheckAgainstInput(dir, out);
    EXPECT_NE(out.run.out.find("\nIndexed 400000 triangles and "), std::string::npos);

    // A second run over the same outputs, and one in a fresh directory, give the same bytes.
    const std::vector<unsigned char> oct = testutil::ReadFile(dir + "/m." + Letter + "oct");
    ASSERT_EQ(fixture::Morvane(dir, "m" + fixture::RawOctExt).status, 0);
    std::filesystem::create_directories(dir + "/again");
    // The second argument names the output base, here in a subdirectory. All four outputs there
    // must equal those in the scratch directory.
    ASSERT_EQ(fixture::Morvane(dir, "m" + fixture::RawOctExt + " again/m").status, 0);
    for (const std::string ext : {"oct", "voct", "toct", "bm"}) {
        EXPECT_EQ(testutil::ReadFile(dir + "/m." + Letter + ext), testutil::ReadFile(dir + "/again/m." + Letter + ext)) << ext;
    }
    EXPECT_EQ(testutil::ReadFile(dir + "/m." + Letter + "oct"), oct);
}

TEST(MorvanePipeline, SoupWidensRanges)
{
    const std::string dir = testutil::ScratchDir();
    // A soup of 60000 triangles crowds some leaf beyond its assigned range. The run must report
    // widening that range and still pass the checks.
    const fixture::Output out = Pipeline(dir, "--shape soup --triangles 60000");
    ASSERT_EQ(out.run.status, 0);
    EXPECT_NE(out.run.out.find("\nWidened the range of leaf "), std::string::npos);
    CheckAgainstInput(dir, out);
}

TEST(MorvanePipeline, FlatMeshWithVerticesOnCentrePlanes)
{
    const std::string dir = testutil::ScratchDir();
    // Many vertices lie exactly on the planes between cells. Each one must still be stored by a
    // single leaf whose cell contains it.
    const fixture::Output out = Pipeline(dir, "--triangles 100000 --flat --snap-planes 2");
    ASSERT_EQ(out.run.status, 0);
    CheckAgainstInput(dir, out);
}

TEST(MorvanePipeline, FromPlyThroughAllThreePrograms)
{
    // A quad mesh in big-endian PLY, merged by Quorlan in this build's record
    // variant, then built and indexed.
    const std::string dir = testutil::ScratchDir();
    octree_build::Built built;
    std::string why;
    // Setting .ply runs Quorlan before Brantle and Morvane. Quorlan's report must count 150000
    // vertices and 300000 faces for this mesh.
    ASSERT_TRUE(octree_build::Build(dir, {.meshgen = "--triangles 300000 --faces quad --format be", .records = Records,
                                          .ply = true, .name = "m"},
                                    built, why))
        << why;
    EXPECT_NE(built.quorlan.out.find("Scanned 150000 vertex and 300000 faces"), std::string::npos) << built.quorlan.out;
    const fixture::Output out = fixture::ReadOutput(dir, "m", built.morvane);
    CheckAgainstInput(dir, out);
}

TEST(MorvanePipeline, TheOwnersCacheLeavesTheSameFiles)
{
    // The second pass reads and writes owners' records through a cache. A
    // cache of two small leaves writes back and reads again all the time; the
    // files must be those of the program's own cache, byte for byte.
    const std::string dir = testutil::ScratchDir();
    // The program's own run, with its own cache, gives the reference files.
    const fixture::Output program = Pipeline(dir, "--triangles 300000");
    ASSERT_EQ(program.run.status, 0);
    const std::string m = dir + "/m", again = dir + "/again";
    RawOctree raw;
    std::string why;
    ASSERT_EQ(ReadRawOctree((m + fixture::RawOctExt).c_str(), raw, why), RawOctreeRead::Ok) << why;
    ASSERT_GT(raw.nodes.size(), 40u);
    // in reads the raw blocks from its file 0. out writes vertices to file 0 and triangles to file
    // 1, the file numbers that the indexed references name.
    BlockStorage in, out;
    ASSERT_TRUE(in.Open(0, (m + fixture::RawOctExt + "b").c_str()));
    ASSERT_TRUE(out.Open(0, (again + "." + fixture::Letter + "voct").c_str()));
    ASSERT_TRUE(out.Open(1, (again + "." + fixture::Letter + "toct").c_str()));
    IndexedOctree octree;
    testing::internal::CaptureStdout();
    // The second pass runs only if the first succeeds. A cache of 2 leaves and 64 records makes it
    // evict and reload owners often. What the passes print is captured and shown only on failure.
    const bool indexed = IndexLeaves(in, raw, out, octree, "m") && UnifySharedVertices(out, octree, "m", {.leaves = 2, .records = 64});
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(indexed) << printed;
    out.Close(0);
    out.Close(1);
    // Subtree totals and boxes are filled in before writing, as they are in the program's own
    // octree file.
    SummarizeSubtree(octree, 0);
    ASSERT_TRUE(WriteIndexedOctree(octree, (again + "." + fixture::Letter + "oct").c_str()));
    // The block map is not compared, since this path writes none.
    for (const std::string ext : {"oct", "voct", "toct"}) {
        const std::vector<unsigned char> mine = testutil::ReadFile(m + "." + fixture::Letter + ext);
        EXPECT_FALSE(mine.empty());
        EXPECT_TRUE(mine == testutil::ReadFile(again + "." + fixture::Letter + ext)) << ext;
    }
}

}  // namespace
