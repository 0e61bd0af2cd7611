// The indexer in the record variant of this test build: its model, and whole
// runs of Morvane on small raw octrees made by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "formats/octree/indexed_octree.h"
#include "formats/octree/indexed_octree_file.h"
#include "indexer/exact_maps.h"
#include "indexer/first_pass.h"
#include "indexer/second_pass.h"
#include "indexer_fixture.h"
#include "test_util.h"

namespace {

using fixture::Letter;
using fixture::MakeBox;
using fixture::RawFixture;
using fixture::RawOctExt;
using fixture::Tri;

// This is the root box of every hand-made octree here: [0, 4) on each axis.
const Box3 Cube4 = MakeBox(0, 0, 0, 4, 4, 4);

// The model holds the raw tree's links and box with default node data. That is enough for the
// lookup functions, without running the indexer.
IndexedOctree ModelOf(const RawFixture& f)
{
    IndexedOctree o;
    o.links = f.octree.nodes;
    o.nodes.resize(o.links.size());
    o.box = f.octree.box;
    return o;
}

TEST(VertexCode, SevenBitsPerAxisInterleavedInOctantOrder)
{
    // Each bit level gives one octal digit made of the x, y and z bits, with x most significant
    // and the highest level first. For (5.5, 3, 1), x = 5, y = 3 and z = 1 give the digits 4, 2
    // and 7 at levels 2, 1 and 0.
    const VertexCoder coder(MakeBox(0, 0, 0, 128, 128, 128));  // grid cells of 1
    const struct {
        Point3 p;
        std::uint32_t code;
    } cases[] = {
        {{0, 0, 0}, 0},
        {{5.5f, 3, 1}, 4 * 64 + 2 * 8 + 7},          // x 101, y 011, z 001
        {{64, 0, 0}, 4u << 18},                       // x's bit 6 leads
        {{0, 0, 64}, 1u << 18},
        {{127.9f, 127.9f, 127.9f}, (1u << 21) - 1},
        {{133.5f, 3, 1}, 4 * 64 + 2 * 8 + 7},         // x = 133: bit 7 takes no part
        {{-0.5f, 0, 0}, 0},                           // truncated toward zero
        {{-1, 0, 0}, 4 * 299593},                     // -1: every bit of x set
        {{NAN, 0, 0}, 0},
    };
    // Points outside the box are also coded. Bits above the seventh are dropped and values
    // truncate toward zero. At -1, x has all bits set, so it gives a 4 at every level: 4 × (1 + 8
    // + … + 8^6) = 4 × 299593. NaN gives 0.
    for (const auto& c : cases) EXPECT_EQ(coder.Code(c.p), c.code) << c.p.x << " " << c.p.y << " " << c.p.z;

    // Single precision: the cell of a box of extent 1 at 1e5 is a float.
    const VertexCoder far(MakeBox(1e5f, 0, 0, 1e5f + 1, 1, 1));
    // The x extent [1e5, 1e5 + 1] is split into 128 cells. Its midpoint must still land exactly on
    // x's bit 6, despite the large offset.
    EXPECT_EQ(far.Code({1e5f + 0.5f, 0, 0}), 4u << 18);
}

TEST(PositionMap, ExactFloatEquality)
{
    PositionMap m;
    m.Reset(2);
    // FindOrInsert returns the value already stored for an equal position, or else stores and
    // returns the given one. Find returns its second argument when nothing matches.
    EXPECT_EQ(m.FindOrInsert({0, 1, 2}, 0), 0);
    EXPECT_EQ(m.FindOrInsert({-0.0f, 1, 2}, 1), 0) << "+0 and -0 are one position";
    // Positions compare bit for bit, except for the sign of zero, so the smallest positive float
    // differs from 0.
    EXPECT_EQ(m.FindOrInsert({std::nextafter(0.0f, 1.0f), 1, 2}, 1), 1) << "the last bit counts";
    EXPECT_EQ(m.FindOrInsert({NAN, 1, 2}, 2), 2);
    // NaN equals nothing, so each insert of it adds a new entry and every lookup misses.
    EXPECT_EQ(m.FindOrInsert({NAN, 1, 2}, 3), 3) << "NaN matches nothing, not even itself";
    EXPECT_EQ(m.Find({NAN, 1, 2}, -1), -1);
    // The 5000 inserts go well past the size given to Reset, and every entry must survive the
    // growth.
    for (int i = 0; i < 5000; ++i) m.FindOrInsert({static_cast<float>(i), 0.5f, 0}, 10 + i);  // grows
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(m.Find({static_cast<float>(i), 0.5f, 0}, -1), 10 + i);
    // z is compared too, so (0, 1, -0) does not match the stored (0, 1, 2).
    EXPECT_EQ(m.Find({0, 1, -0.0f}, -1), -1);
    EXPECT_EQ(m.Find({-0.0f, 1, 2}, -1), 0);
    // Reset empties the map.
    m.Reset(1);
    EXPECT_EQ(m.Find({0, 1, 2}, -1), -1);
}

TEST(IndexedOctreeModel, FindLeafAndOwnerLeaf)
{
    RawFixture single(Cube4);
    const IndexedOctree one = ModelOf(single);
    // With a single leaf, FindLeaf returns the root for any point. OwnerLeaf still checks the box
    // and excludes its upper faces.
    EXPECT_EQ(FindLeaf(one, 0, {9, 9, 9}), 0) << "a leaf is its own answer";
    EXPECT_EQ(OwnerLeaf(one, {0, 0, 0}), 0);
    EXPECT_EQ(OwnerLeaf(one, {9, 9, 9}), -1) << "outside the box, even with a single leaf";
    EXPECT_EQ(OwnerLeaf(one, {1, 4, 1}), -1) << "on the upper face";

    RawFixture f(Cube4);
    // Split(0) creates nodes 1 to 8. Split returns the index of the first child it makes, here 9
    // for node 1's children. Children are numbered by octant, with x as bit 4, y as bit 2 and z as
    // bit 1.
    f.Split(0);
    const std::int32_t low = f.Split(1);  // octant 0 of the root split again
    const IndexedOctree o = ModelOf(f);
    EXPECT_EQ(OwnerLeaf(o, {0, 0, 0}), low) << "the box's minimum corner is in the lowest leaf";
    // Cells are half-open, so the root centre (2, 2, 2) falls in the upper half on every axis:
    // octant 7, node 8.
    EXPECT_EQ(OwnerLeaf(o, {2, 2, 2}), 8) << "the centre belongs to the upper halves";
    EXPECT_EQ(OwnerLeaf(o, {1, 1, 1}), low + 7);
    // (2, 0.5, 3) is upper in x and z and lower in y: octant 5, node 6.
    EXPECT_EQ(OwnerLeaf(o, {2, 0.5f, 3}), 6);
    // FindLeaf searches only below the given node and returns -1 for points outside that node's
    // cell.
    EXPECT_EQ(FindLeaf(o, 1, {3, 3, 3}), -1) << "outside node 1's cell";
    EXPECT_EQ(OwnerLeaf(o, {3, 3, 4}), -1);
    EXPECT_EQ(OwnerLeaf(o, {NAN, 1, 1}), -1);
    // NodeBox derives a cell by halving into octants, step by step from the root box.
    const Box3 cell = o.NodeBox(low + 3), expected = o.box.OctantBox(0).OctantBox(3);
    EXPECT_EQ(std::memcmp(&cell, &expected, sizeof cell), 0);
}

TEST(IndexedOctreeModel, EnsureRunSizesAndKeepsRuns)
{
    BlockStorage s;
    BlockRef r;
    // EnsureRun(ref, count, record size, file, storage) sizes ref's run for count records. With no
    // records and no run, the ref stays null.
    ASSERT_TRUE(EnsureRun(r, 0, 36, 0, s));
    EXPECT_TRUE(r.IsNull()) << "no records, no run";
    // 227 records of 36 bytes fit one block of 8192 bytes (8172 bytes). 228 records need 8208
    // bytes, so two blocks.
    ASSERT_TRUE(EnsureRun(r, 228, 36, 0, s));
    EXPECT_EQ(r.block, 0);
    EXPECT_EQ(r.count, 228);
    EXPECT_EQ(s.AllocatedBlocks(r.Addr()), 2);
    ASSERT_TRUE(EnsureRun(r, 0, 36, 0, s));
    // Shrinking to zero keeps the blocks, so the run can be reused in place.
    EXPECT_EQ(r.block, 0) << "a count falling to 0 keeps the run";
    EXPECT_EQ(r.count, 0);
    // 500 × 36 = 18000 bytes need three blocks, more than the run holds. A new run is allocated
    // after it, and the old two blocks are freed.
    ASSERT_TRUE(EnsureRun(r, 500, 36, 0, s));  // 3 blocks: a new run
    EXPECT_EQ(r.block, 2);
    EXPECT_EQ(s.AllocatedBlocks({0, 0}), 0);
    // This nearly fills file 1, so a two-block run no longer fits there but a one-block run still
    // does.
    ASSERT_FALSE(s.Alloc(BlockStorage::BlockFileCapacity - 2, 1).IsNull());
    BlockRef late;
    EXPECT_FALSE(EnsureRun(late, 228, 36, 1, s)) << "two blocks left are not enough for two";
    // A failed EnsureRun leaves the ref null.
    EXPECT_TRUE(late.IsNull());
    EXPECT_TRUE(EnsureRun(late, 227, 36, 1, s));
}

TEST(IndexedOctreeModel, RecordSharerFillsSlotsInOrder)
{
    IndexedNode owner;
    owner.neededNodes = {4, 9};
    IndexedVertex v = MakeIndexedVertex(Tri({1, 2, 3}, {0, 0, 0}, {0, 0, 0}).v[0]);
    // RecordSharer writes the user's index in owner.neededNodes into the vertex's first free slot,
    // appending the user if it is absent. 9 is found at index 1, and 12 is appended at index 2.
    EXPECT_TRUE(RecordSharer(v, owner, 9));
    EXPECT_TRUE(RecordSharer(v, owner, 12));
    EXPECT_EQ(owner.neededNodes, (std::vector<std::int32_t>{4, 9, 12}));
    EXPECT_EQ(v.sharers[0], 1);
    EXPECT_EQ(v.sharers[1], 2);
    EXPECT_EQ(v.sharers[2], 255);
    // Six more users fill slots 2 through 7.
    for (int k = 0; k < 6; ++k) EXPECT_TRUE(RecordSharer(v, owner, 20 + k));
    // A ninth user finds no free slot and gets false, yet it is still appended to neededNodes.
    EXPECT_FALSE(RecordSharer(v, owner, 40)) << "all eight slots are taken";
    EXPECT_EQ(owner.neededNodes.back(), 40) << "the user is still listed";

    IndexedNode big;
    // With 255 entries, a new user would land at index 255, which is the free-slot marker.
    for (int k = 0; k < 255; ++k) big.neededNodes.push_back(1000 + k);
    IndexedVertex w = MakeIndexedVertex(Tri({1, 2, 3}, {0, 0, 0}, {0, 0, 0}).v[0]);
    EXPECT_FALSE(RecordSharer(w, big, 7)) << "position 255 does not fit a slot";
    EXPECT_EQ(w.sharers[0], 255);
    // 1254 sits at index 254, the largest index a slot can hold.
    EXPECT_TRUE(RecordSharer(w, big, 1254));
    EXPECT_EQ(w.sharers[0], 254);
}

TEST(IndexedOctreeModel, SummaryLeavesFlatAndEmptyChildrenOutOfTheBox)
{
    RawFixture f(Cube4);
    f.Split(0);
    // Split(0) makes nodes 1 to 8 and Split(4) makes 9 to 16, so node 12 is a child of node 4.
    f.Split(4);
    IndexedOctree o = ModelOf(f);
    o.nodes[1].box = MakeBox(0, 0, 0, 1, 1, 1);
    o.nodes[1].vertices.count = 3;
    o.nodes[1].triangles.count = 1;
    o.nodes[2].box = MakeBox(0, 0, 3, 1, 1, 3);  // flat in z
    o.nodes[2].vertices.count = 4;
    o.nodes[2].triangles.count = 2;
    o.nodes[3].box = MakeBox(0, 2, 0, 1, 3, 1);  // a box but no vertex
    o.nodes[12].vertices.count = 5;              // below node 4, a point box
    o.nodes[12].box = MakeBox(1, 3, 1, 1, 3, 1);
    // Counts are summed over the whole subtree: 3 + 4 + 5 = 12 vertices and 1 + 2 = 3 triangles. A
    // parent's box grows only from children whose box has volume and that hold vertices, so the
    // root's box is node 1's alone.
    const SubtreeTotals t = SummarizeSubtree(o, 0);
    EXPECT_EQ(t.vertices, 12);
    EXPECT_EQ(t.triangles, 3);
    EXPECT_EQ(o.nodes[0].subtreeVertices, 12);
    EXPECT_EQ(o.nodes[0].subtreeTriangles, 3);
    EXPECT_EQ(o.nodes[4].subtreeVertices, 5);
    EXPECT_TRUE(o.nodes[4].box.IsEmpty()) << "no child with a solid box";
    const Box3 expected = MakeBox(0, 0, 0, 1, 1, 1);
    EXPECT_EQ(std::memcmp(&o.nodes[0].box, &expected, sizeof expected), 0);
}

// ---- whole runs on hand-made raw octrees ----

std::string Name(const std::string& base, const std::string& ext) { return base + "." + Letter + ext; }

TEST(Morvane, OneLeafOctree)
{
    const std::string dir = testutil::ScratchDir();
    RawFixture f(Cube4);
    // e and e2 differ only in the sign of x's zero, so the leaf stores five vertices.
    const Point3 a{0.5f, 0.5f, 0.5f}, b{1, 0.5f, 0.5f}, c{0.5f, 1, 0.5f}, d{1, 1, 0.5f}, e{0, 0, 0.5f}, e2{-0.0f, 0, 0.5f};
    f.Add(Tri(a, b, c, 0));
    f.Add(Tri(b, d, c, 10));
    f.Add(Tri(e, a, b, 20));
    f.Add(Tri(e2, d, b, 30));  // -0: the same vertex as e, whose first entry gives its colour
    f.Write(dir);
    const fixture::Output out = fixture::RunIndexer(dir);
    ASSERT_EQ(out.run.status, 0);

    char names[200];
    // The two file names are right-aligned in 40 columns, as the program prints them.
    std::snprintf(names, sizeof names, "\n%40s Input Raw Octree file \n%40s Output Indexed Octree file\n\n", ("m" + RawOctExt).c_str(),
                  Name("m", "oct").c_str());
    // MaskTimes replaces the timings with <t>. No "Node … has" line appears because no triangle is
    // dropped.
    EXPECT_EQ(fixture::MaskTimes(out.run.out),
              "\n ----- Morvane ----- \nConverting Raw Octree into Vertex Indexed Octree\n\nConfig Info:\n\t    8192 Disk block size \n"
              "\t     227 Raw triangles per block\n\t   32768 Max Number of triangles per Octree cell\n" + std::string(names) +
              "Assigned ranges to the 1 (0 empty) leaves; Max Range = 8196\n"
              "First Pass, Reading a raw octree of 1 nodes with 4 triangles\n"
              "Vertex Number 5 (0 still to be unified) \n"
              "First Pass <t>\n\n"
              "Second Pass, Indexing Shared vertexes\n"
              "Node 0 Loading   0 Needed Nodes:\r"
              "First  Pass <t>\n\nSecond Pass <t>\nTotal  Time <t>\n"
              "Indexed 4 triangles and 5 vertexes");
    // Progress goes to standard error only for octrees above 100 nodes.
    EXPECT_EQ(out.run.err, "") << "no progress for one node";

    EXPECT_EQ(out.octree.bytes, 112u);
    const IndexedNode& root = out.octree.nodes[0];
    EXPECT_EQ(std::memcmp(&out.octree.box, &f.octree.box, 24), 0);
    EXPECT_EQ(std::memcmp(out.octree.links.data(), f.octree.nodes.data(), 12), 0);
    // The root's box bounds its vertices, flat in z at 0.5, rather than covering its cell.
    const Box3 box = MakeBox(0, 0, 0.5f, 1, 1, 0.5f);
    EXPECT_EQ(std::memcmp(&root.box, &box, 24), 0);
    // Vertices live in block file 0 and triangles in block file 1, each starting at block 0.
    EXPECT_EQ(root.vertices.file, 0);
    EXPECT_EQ(root.vertices.block, 0);
    EXPECT_EQ(root.vertices.count, 5);
    EXPECT_EQ(root.triangles.file, 1);
    EXPECT_EQ(root.triangles.block, 0);
    EXPECT_EQ(root.triangles.count, 4);
    EXPECT_EQ(root.subtreeTriangles, 4);
    EXPECT_EQ(root.subtreeVertices, 5);
    EXPECT_EQ(root.localVertices, 5);
    EXPECT_EQ(root.rangeBegin, 0);
    // One leaf with 4 triangles gets the range [0, 4100): 4096 numbers plus one per triangle. Max
    // Range in the report is 4096 beyond its end.
    EXPECT_EQ(root.rangeEnd, 4100);
    EXPECT_TRUE(root.neededNodes.empty());

    const std::vector<IndexedVertex> vs = out.Vertices(0);
    // Vertices are numbered in the order they first appear in the leaf's triangles.
    const Point3 order[5] = {a, b, c, d, e};
    for (int j = 0; j < 5; ++j) {
        EXPECT_TRUE(fixture::SamePosition(vs[j].position, order[j])) << j;
        EXPECT_EQ(vs[j].fixedOne, 1.0f);
        EXPECT_EQ(vs[j].fixedZero, 0u);
        for (const std::uint8_t slot : vs[j].sharers) EXPECT_EQ(slot, 255);
    }
    // e comes before e2 in the input, so e's +0 is stored rather than e2's -0.
    EXPECT_FALSE(std::signbit(vs[4].position.x)) << "the first entry of the position is kept";
    if (UseColor || UseConf) {
        // The colour or confidence of the position's first raw entry.
        ASSERT_EQ(sizeof(IndexedVertex), 32u);
        // The 4 bytes after a raw vertex's position are copied to byte 28 of the indexed vertex.
        // vs[4] must take them from e in the third triangle, not from e2 in the fourth.
        EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&vs[4]) + 28, reinterpret_cast<const char*>(&f.stored[0][2].v[0]) + 12, 4), 0);
        EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&vs[3]) + 28, reinterpret_cast<const char*>(&f.stored[0][1].v[1]) + 12, 4), 0);
        EXPECT_NE(std::memcmp(reinterpret_cast<const char*>(&vs[4]) + 28, reinterpret_cast<const char*>(&f.stored[0][3].v[0]) + 12, 4), 0);
    } else {
        EXPECT_EQ(sizeof(IndexedVertex), 28u);
    }
    const std::vector<IndexedTriangle> ts = out.Triangles(0);
    // Corners are named by number in input corner order; the last two triangles reuse e as number
    // 4.
    const std::int32_t expected[4][3] = {{0, 1, 2}, {1, 3, 2}, {4, 0, 1}, {4, 3, 1}};
    for (int t = 0; t < 4; ++t)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(ts[t].v[k], expected[t][k]) << t;

    // Whole blocks, the tail of each run zeros.
    ASSERT_EQ(out.vertexFile.size(), 8192u);
    // Each block file is one whole block, and every byte past its last record is zero.
    ASSERT_EQ(out.triangleFile.size(), 8192u);
    for (std::size_t i = 5 * sizeof(IndexedVertex); i < 8192; ++i) ASSERT_EQ(out.vertexFile[i], 0) << i;
    for (std::size_t i = 4 * 12; i < 8192; ++i) ASSERT_EQ(out.triangleFile[i], 0) << i;

    // The block map names both files relative to its directory and lists one run in each.
    std::vector<unsigned char> map;
    // put appends a 32-bit integer in native byte order.
    auto put = [&](std::int32_t v) { map.insert(map.end(), reinterpret_cast<unsigned char*>(&v), reinterpret_cast<unsigned char*>(&v) + 4); };
    // Eight file slots follow: two named files, then six empty slots written as a single 0 each.
    put(8);
    for (const std::string ext : {"voct", "toct"}) {
        const std::string name = Name("m", ext);
        put(static_cast<std::int32_t>(name.size()));
        map.insert(map.end(), name.begin(), name.end());
        map.push_back(0);
        put(1), put(0), put(1);                                  // one run of one block at block 0
        put(1), put(1), put(BlockStorage::BlockFileCapacity - 1);  // the rest is free
    }
    for (int s = 2; s < 8; ++s) put(0);
    EXPECT_EQ(testutil::ReadFile(dir + "/" + Name("m", "bm")), map);
}

TEST(Morvane, RangesFollowTriangleCountsInNodeOrder)
{
    // Leaves 1, 2 and 3 hold 10, 0 and 5 triangles; leaf 2 has a run but no
    // triangle (the builder received fewer than it counted).
    const std::string dir = testutil::ScratchDir();
    RawFixture f(Cube4);
    f.Split(0);
    // Leaf 1, lower on every axis, gets 10 triangles; leaf 3, upper in y, gets 5 at y = 2.1.
    for (int i = 0; i < 10; ++i) {
        const float x = 0.1f + 0.1f * static_cast<float>(i);
        f.Add(Tri({x, 0.1f, 0.1f}, {x, 0.5f, 0.1f}, {x, 0.1f, 0.5f}, i));
    }
    for (int i = 0; i < 5; ++i) {
        const float x = 0.1f + 0.1f * static_cast<float>(i);
        f.Add(Tri({x, 2.1f, 0.1f}, {x, 2.5f, 0.1f}, {x, 2.1f, 0.5f}, i));
    }
    // reserved gives leaf 2 a run that counts 4 triangles while none are stored.
    f.reserved[2] = 4;
    f.Write(dir);
    ASSERT_EQ(f.octree.contents[2].ref.count, 4);
    const fixture::Output out = fixture::RunIndexer(dir);
    ASSERT_EQ(out.run.status, 0);
    EXPECT_NE(out.run.out.find("\nAssigned ranges to the 8 (6 empty) leaves; Max Range = 65551\n"
                               "First Pass, Reading a raw octree of 9 nodes with 15 triangles\n"),
              std::string::npos)
        << out.run.out;
    // Ranges follow node order. Each leaf gets 4096 numbers plus its stored triangle count, then a
    // gap of 4096. Leaf 1 is [0, 4106), leaf 2 starts at 4106 + 4096 = 8202 and is 4096 wide, and
    // leaf 3 starts at 16394 and is 4101 wide. Max Range is 61455 + 4096. The root gets -1.
    const std::int32_t ranges[9][2] = {{-1, -1}, {0, 4106}, {8202, 12298}, {16394, 20495}, {24591, 28687},
                                       {32783, 36879}, {40975, 45071}, {49167, 53263}, {57359, 61455}};
    for (int n = 0; n < 9; ++n) {
        EXPECT_EQ(out.octree.nodes[n].rangeBegin, ranges[n][0]) << n;
        EXPECT_EQ(out.octree.nodes[n].rangeEnd, ranges[n][1]) << n;
    }
    const IndexedNode& runOnly = out.octree.nodes[2];
    EXPECT_TRUE(runOnly.vertices.IsNull());
    EXPECT_EQ(runOnly.vertices.count, 0);
    EXPECT_TRUE(runOnly.triangles.IsNull());
    EXPECT_EQ(runOnly.localVertices, 0);
    // Only leaves with vertices take vertex blocks: leaf 1 block 0 and leaf 3 block 1, two blocks
    // in all.
    EXPECT_EQ(out.octree.nodes[3].vertices.block, 1) << "leaf 2 wrote nothing";
    EXPECT_EQ(out.vertexFile.size(), 2u * 8192);
    EXPECT_EQ(out.octree.nodes[0].subtreeTriangles, 15);
    EXPECT_EQ(out.octree.nodes[0].rangeBegin, -1);
    // Leaf 3's 15 distinct positions take the numbers from its rangeBegin onward.
    for (const IndexedTriangle& t : out.Triangles(3))
        for (const std::int32_t x : t.v) EXPECT_TRUE(x >= 16394 && x < 16394 + 15) << x;
}

TEST(Morvane, LeavesSharingAFace)
{
    // A = node 1 (x < 2) and B = node 5 (x >= 2) meet at x = 2. Two triangles
    // cross; their smallest-code vertex lies in A, whose codes all come first.
    const std::string dir = testutil::ScratchDir();
    RawFixture f(Cube4);
    f.Split(0);
    const Point3 a0{1, 1, 1}, a1{1.5f, 0.5f, 1}, a2{1.5f, 1.5f, 1}, b0{3, 1, 1}, b1{2.5f, 0.5f, 1}, b2{2.5f, 1.5f, 1};
    f.Add(Tri(a0, a1, a2));
    f.Add(Tri(b1, b2, a1));
    f.Add(Tri(a2, a1, b2));
    f.Add(Tri(b0, b2, b1));
    f.Write(dir);
    // Each leaf's raw run holds every triangle touching its cell: its own triangle and the two
    // crossing ones.
    ASSERT_EQ(f.stored[1].size(), 3u);
    ASSERT_EQ(f.stored[5].size(), 3u);
    const fixture::Output out = fixture::RunIndexer(dir);
    ASSERT_EQ(out.run.status, 0);
    // There are six distinct positions. Four of them (a1, a2, b1, b2) are used by both leaves, so
    // the second pass must unify them.
    EXPECT_NE(out.run.out.find("Vertex Number 6 (4 still to be unified) \n"), std::string::npos);
    EXPECT_NE(out.run.out.find("Node 1 Loading   1 Needed Nodes:5 \rNode 5 Loading   1 Needed Nodes:1 \r"), std::string::npos);

    const IndexedNode& A = out.octree.nodes[1];
    const IndexedNode& B = out.octree.nodes[5];
    EXPECT_EQ(A.neededNodes, std::vector<std::int32_t>{5});
    EXPECT_EQ(B.neededNodes, std::vector<std::int32_t>{1});
    // A's first pass saw five positions, its own three plus b1 and b2, but only its three owned
    // ones stay stored.
    EXPECT_EQ(A.localVertices, 5);
    EXPECT_EQ(A.vertices.count, 3);
    EXPECT_EQ(B.vertices.count, 3);

    // Both sides mark the vertices the other uses, kept triangle or not.
    const std::vector<IndexedVertex> av = out.Vertices(1), bv = out.Vertices(5);
    // Each leaf stores its owned vertices in first-appearance order, and B first meets b1 and b2
    // in a crossing triangle. Slot 0 holds index 0 of the owner's neededNodes, which is the other
    // leaf; a0 and b0 have no user.
    const Point3 aOrder[3] = {a0, a1, a2}, bOrder[3] = {b1, b2, b0};
    const int aSlot[3] = {255, 0, 0}, bSlot[3] = {0, 0, 255};
    for (int j = 0; j < 3; ++j) {
        EXPECT_TRUE(fixture::SamePosition(av[j].position, aOrder[j])) << j;
        EXPECT_TRUE(fixture::SamePosition(bv[j].position, bOrder[j])) << j;
        EXPECT_EQ(av[j].sharers[0], aSlot[j]) << j;
        EXPECT_EQ(bv[j].sharers[0], bSlot[j]) << j;
        EXPECT_EQ(av[j].sharers[1], 255);
        EXPECT_EQ(bv[j].sharers[1], 255);
    }
    // Each crossing triangle once, in A, naming B's vertices by B's numbers.
    const std::int32_t a = A.rangeBegin, b = B.rangeBegin;
    // A has [0, 4099). Empty nodes 2, 3 and 4 each take 4096 numbers with 4096-number gaps,
    // starting at 8195, 16387 and 24579. Node 5 therefore starts at 24579 + 4096 + 4096 = 32771.
    ASSERT_EQ(b, 32771);
    const std::vector<IndexedTriangle> at = out.Triangles(1), bt = out.Triangles(5);
    ASSERT_EQ(at.size(), 3u);
    ASSERT_EQ(bt.size(), 1u);
    // Crossing triangles use A's numbers for a1 and a2 and B's numbers for b1 and b2. B keeps only
    // b0 b2 b1, written as b + 2, b + 1, b.
    const std::int32_t expectedA[3][3] = {{a, a + 1, a + 2}, {b, b + 1, a + 1}, {a + 2, a + 1, b + 1}};
    for (int t = 0; t < 3; ++t)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(at[t].v[k], expectedA[t][k]) << t << " " << k;
    EXPECT_EQ(bt[0].v[0], b + 2);
    EXPECT_EQ(bt[0].v[1], b + 1);
    EXPECT_EQ(bt[0].v[2], b);
    EXPECT_EQ(out.octree.nodes[0].subtreeTriangles, 4);
    EXPECT_EQ(out.octree.nodes[0].subtreeVertices, 6);
}

TEST(Morvane, EqualSmallestCodesAreDecidedByTheEarlierVertex)
{
    // Leaves of level 8 are half a grid cell wide: v0 and v2 share code 0
    // but lie in two leaves. The earlier of the two in the triangle decides.
    const std::string dir = testutil::ScratchDir();
    RawFixture f(Cube4);
    std::int32_t n = 0;
    // Eight splits along the lowest child give a leaf of edge 4/256 at the origin. n ends as its
    // index, and n + 4 is its upper sibling in x.
    for (int level = 0; level < 8; ++level) n = f.Split(n);
    const Point3 v0{0.005f, 0.005f, 0.005f}, v1{1, 1, 1}, v2{0.02f, 0.005f, 0.005f};
    ASSERT_TRUE(NodeBox(f.octree, n).Contains(v0));
    ASSERT_TRUE(NodeBox(f.octree, n + 4).Contains(v2));
    f.Add(Tri(v0, v1, v2));
    // Both triangles hold the same three positions. Each is kept once, in the leaf of its earlier
    // tied vertex.
    f.Add(Tri(v2, v1, v0));
    f.Write(dir);
    const fixture::Output out = fixture::RunIndexer(dir);
    ASSERT_EQ(out.run.status, 0);
    const std::vector<IndexedTriangle> low = out.Triangles(n), high = out.Triangles(n + 4);
    ASSERT_EQ(low.size(), 1u);
    ASSERT_EQ(high.size(), 1u);
    // v0's leaf stores v0 first, so v0's number is that leaf's rangeBegin.
    EXPECT_EQ(low[0].v[0], out.octree.nodes[n].rangeBegin) << "(v0, v1, v2) stays with v0's leaf";
    EXPECT_EQ(high[0].v[0], out.octree.nodes[n + 4].rangeBegin) << "(v2, v1, v0) stays with v2's leaf";
    // v0 and v2 carry the same numbers in both triangles, the numbers their owners gave them.
    EXPECT_EQ(low[0].v[2], high[0].v[0]);
    EXPECT_EQ(high[0].v[2], low[0].v[0]);
    EXPECT_EQ(out.octree.nodes[0].subtreeTriangles, 2);
}

TEST(Morvane, DegenerateAndRepeatedTrianglesAreDropped)
{
    const std::string dir = testutil::ScratchDir();
    RawFixture f(Cube4);
    f.Split(0);
    // All six positions lie in leaf 1.
    const Point3 p0{0.5f, 0.5f, 0.5f}, p1{1, 0.5f, 0.5f}, p2{0.5f, 1, 0.5f}, p3{1, 1, 1}, p4{1.5f, 1, 1}, p5{1, 1.5f, 1};
    f.Add(Tri(p0, p1, p2));
    f.Add(Tri(p2, p0, p1));  // the same numbers turned round: (7, 3, 5) and (5, 7, 3)
    f.Add(Tri(p0, p1, p2));  // stored twice
    f.Add(Tri(p0, p0, p3));  // two corners at one position
    f.Add(Tri(p3, p4, p5));
    f.Add(Tri(p2, p1, p0));  // opposite orientation, same three numbers
    // Leaf 2 (z >= 2): an invalid triangle (+0 and -0 are one vertex) and no duplicate.
    const Point3 q0{0, 0.5f, 2.5f}, q0m{-0.0f, 0.5f, 2.5f}, q1{1, 1, 3}, q2{1.5f, 1, 3}, q3{1, 1.5f, 3};
    f.Add(Tri(q0, q0m, q1));
    f.Add(Tri(q1, q2, q3));
    f.Write(dir);
    const fixture::Output out = fixture::RunIndexer(dir);
    ASSERT_EQ(out.run.status, 0);
    // Leaf 1 reports two valid triangles, three repeats of (p0, p1, p2) in some order or
    // orientation, and one triangle with two corners at p0.
    EXPECT_NE(out.run.out.find("Needed Nodes:\rNode 1 has 2 valid 3 duplicates and 1 invalid \n"), std::string::npos) << out.run.out;
    // Leaf 2 drops only an invalid triangle, so it prints no line.
    EXPECT_EQ(out.run.out.find("Node 2 has"), std::string::npos) << "no duplicate, no line";
    const std::int32_t b = out.octree.nodes[1].rangeBegin;
    const std::vector<IndexedTriangle> kept = out.Triangles(1);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].v[0], b);
    EXPECT_EQ(kept[0].v[1], b + 1);
    EXPECT_EQ(kept[0].v[2], b + 2);
    // p3 is the fourth position met in leaf 1, so it gets b + 3.
    EXPECT_EQ(kept[1].v[0], b + 3);
    EXPECT_EQ(out.octree.nodes[1].triangles.block, 0) << "the run shrinks in place";
    EXPECT_EQ(out.octree.nodes[2].triangles.count, 1);
    // q0 and q0m are one vertex, so leaf 2 stores four vertices, q0 included, though only the
    // dropped triangle uses it.
    EXPECT_EQ(out.octree.nodes[2].vertices.count, 4);
    EXPECT_EQ(out.octree.nodes[0].subtreeTriangles, 3);
}

TEST(Morvane, FlatLeafIsLeftOutOfItsParentsBox)
{
    const std::string dir = testutil::ScratchDir();
    RawFixture f(Cube4);
    f.Split(0);
    f.Add(Tri({0.5f, 0.5f, 1}, {1, 0.5f, 1}, {0.5f, 1, 1}));  // leaf 1, all at z = 1
    f.Add(Tri({3, 3, 3}, {3.5f, 3, 3.2f}, {3, 3.5f, 3.4f}));   // leaf 8
    f.Write(dir);
    const fixture::Output out = fixture::RunIndexer(dir);
    ASSERT_EQ(out.run.status, 0);
    // Leaf 1's box is flat in z, so the root's box is leaf 8's alone; the counts still include
    // both leaves.
    const Box3 flat = MakeBox(0.5f, 0.5f, 1, 1, 1, 1), solid = MakeBox(3, 3, 3, 3.5f, 3.5f, 3.4f);
    EXPECT_EQ(std::memcmp(&out.octree.nodes[1].box, &flat, 24), 0);
    EXPECT_EQ(std::memcmp(&out.octree.nodes[0].box, &solid, 24), 0);
    EXPECT_EQ(out.octree.nodes[0].subtreeTriangles, 2);
    EXPECT_EQ(out.octree.nodes[0].subtreeVertices, 6);
    EXPECT_TRUE(out.octree.nodes[2].box.IsEmpty());
    EXPECT_EQ(out.octree.nodes[2].box.min.x, 1.0f);
}

TEST(Morvane, ProgressOnlyAboveOneHundredNodes)
{
    // Splitting the root and its eight children gives 1 + 8 + 64 = 73 nodes. Each extra split adds
    // 8, giving 97 and 105.
    for (const int extraSplits : {3, 4}) {  // 97 and 105 nodes
        const std::string dir = testutil::ScratchDir() + "/" + std::to_string(extraSplits);
        std::filesystem::create_directories(dir);
        RawFixture f(Cube4);
        f.Split(0);
        for (int k = 1; k <= 8; ++k) f.Split(k);
        for (int k = 0; k < extraSplits; ++k) f.Split(9 + k);
        const std::int32_t n = static_cast<std::int32_t>(f.octree.nodes.size());
        f.Add(Tri({3, 3, 3}, {3.5f, 3, 3.2f}, {3, 3.5f, 3.4f}));
        f.Write(dir);
        const fixture::Output out = fixture::RunIndexer(dir);
        ASSERT_EQ(out.run.status, 0);
        std::string expected;
        // Above 100 nodes, the first pass writes one percentage per node, i × 100 / n, to standard
        // error. The second pass writes one more, at the single leaf with vertices. At 97 nodes
        // nothing is written.
        if (n > 100) {
            char line[32];
            for (int i = 0; i < n; ++i) {
                std::snprintf(line, sizeof line, "%4.0f %% \r", i * 100.0 / n);
                expected += line;
            }
            // The second pass, at the one leaf with vertices.
            std::int32_t leaf = 0;
            while (leaf < n && out.octree.nodes[leaf].vertices.count == 0) ++leaf;
            ASSERT_LT(leaf, n);
            std::snprintf(line, sizeof line, "%4.0f %% \r", leaf * 100.0 / n);
            expected += line;
        }
        EXPECT_EQ(out.run.err, expected) << n << " nodes";
    }
}

TEST(Morvane, CrowdedLeafWidensItsRange)
{
    // 5000 triangles of distinct vertices: 15000 own vertices, more than the
    // 5000 + 8192 numbers before the next leaf.
    const std::string dir = testutil::ScratchDir();
    RawFixture f(Cube4);
    f.Split(0);
    // at(i) lays points on a 50 × 50 grid of step 0.035 in each layer, with layers 0.2 apart in z.
    // All 15000 points are distinct and inside leaf 1.
    auto at = [](int i) {
        return Point3{0.1f + 0.035f * static_cast<float>(i % 50), 0.1f + 0.035f * static_cast<float>(i / 50 % 50),
                      0.1f + 0.2f * static_cast<float>(i / 2500)};
    };
    for (int j = 0; j < 5000; ++j) f.Add(Tri(at(3 * j), at(3 * j + 1), at(3 * j + 2), j));
    // Ten triangles at z from 2.1 go to leaf 2, the upper half in z, adding 30 vertices.
    for (int j = 0; j < 10; ++j) {
        const float x = 0.1f * static_cast<float>(j + 1);
        f.Add(Tri({x, 0.1f, 2.1f}, {x, 0.5f, 2.1f}, {x, 0.1f, 2.5f}, j));
    }
    f.Write(dir);
    const fixture::Output out = fixture::RunIndexer(dir);
    ASSERT_EQ(out.run.status, 0);
    // Leaf 1 starts with 5000 + 4096 numbers. Its 15000 own vertices exceed that, so its range
    // becomes 15000 + 4096 = 19096. Every later range moves up by 10000, and so does Max Range,
    // from 70546 to 80546.
    EXPECT_NE(out.run.out.find("Max Range = 70546\nFirst Pass, Reading a raw octree of 9 nodes with 5010 triangles\n"
                               "Widened the range of leaf 1 to 15000 vertices; Max Range = 80546\n"
                               "Vertex Number 15030 (0 still to be unified) \n"),
              std::string::npos)
        << out.run.out;
    EXPECT_EQ(out.octree.nodes[1].rangeBegin, 0);
    EXPECT_EQ(out.octree.nodes[1].rangeEnd, 19096);
    EXPECT_EQ(out.octree.nodes[2].rangeBegin, 23192);
    EXPECT_EQ(out.octree.nodes[2].rangeEnd, 27298);
    EXPECT_EQ(out.octree.nodes[8].rangeEnd + 4096, 80546);
    // Each leaf's triangles use only numbers from its own stored run, and 15030 distinct numbers
    // cover every position.
    std::set<std::int32_t> numbers;
    for (const std::int32_t n : {1, 2}) {
        const IndexedNode& node = out.octree.nodes[n];
        for (const IndexedTriangle& t : out.Triangles(n))
            for (const std::int32_t x : t.v) {
                EXPECT_GE(x, node.rangeBegin);
                EXPECT_LT(x, node.rangeBegin + node.vertices.count);
                numbers.insert(x);
            }
    }
    EXPECT_EQ(numbers.size(), 15030u) << "every vertex has a number of its own";
}

TEST(Morvane, LeafTrianglesThatBreakTheBuildersPromiseAreRefused)
{
    // Box [0,4)^3 split once: leaf 1 is the cell [0,2)^3, leaf 8 [2,4)^3.
    // Each case stores one bad triangle after good ones; no octree is written.
    const Point3 a{0.5f, 0.5f, 0.5f}, b{1, 0.5f, 0.5f}, c{0.5f, 1, 1};
    const struct {
        const char* name;
        std::int32_t leaf;
        RawTriangle bad;
        std::string reason;
    } cases[] = {
        {"vertex beyond the box", 1, Tri(a, b, {5, 1, 1}), "leaf 1 holds a vertex outside the octree's box"},
        {"vertex on the box's upper face", 1, Tri(a, {4, 1, 1}, c), "leaf 1 holds a vertex outside the octree's box"},
        {"NaN vertex", 1, Tri(a, b, {1, NAN, 1}), "leaf 1 holds a vertex outside the octree's box"},
        {"infinite vertex", 1, Tri({-INFINITY, 1, 1}, b, c), "leaf 1 holds a vertex outside the octree's box"},
        {"triangle in another leaf's cell", 1, Tri({3, 3, 3}, {3.5f, 3, 3}, {3, 3.5f, 3}), "leaf 1 holds a triangle outside its cell"},
        {"triangle on the cell's upper faces", 1, Tri({2, 1, 1}, {1, 2, 1}, {1, 1, 2}), "leaf 1 holds a triangle outside its cell"},
        {"triangle moved across", 8, Tri(a, b, c), "leaf 8 holds a triangle outside its cell"},
        {"crossing triangle that its other leaf lacks", 1, Tri(a, b, {3.25f, 3, 3}),
         "leaf 1 uses a vertex that its owner does not hold"},
        {"the same, in the leaf that does not keep it", 2, Tri({0.5f, 0.5f, 3}, {1, 0.5f, 3}, {0.5f, 0.75f, 1}),
         "leaf 2 uses a vertex that its owner does not hold"},
    };
    // In the two crossing cases, the far vertex's owner (leaf 8, or leaf 1 for (0.5, 0.75, 1))
    // does not hold the triangle in its raw run. That owner therefore never stored the vertex.
    for (const auto& k : cases) {
        const std::string dir = testutil::ScratchDir() + "/" + std::to_string(&k - cases);
        std::filesystem::create_directories(dir);
        RawFixture f(Cube4);
        f.Split(0);
        // A good triangle in leaf 1 and another in leaf 8 come before the bad one, which AddTo
        // places in the named leaf's run exactly as given.
        f.Add(Tri(a, b, c));
        f.Add(Tri({3, 3, 3}, {3.5f, 3, 3}, {3, 3.5f, 3}));
        f.AddTo(k.leaf, k.bad);
        f.Write(dir);
        const auto r = fixture::Morvane(dir, "m" + RawOctExt);
        // Refusal exits with 255, ends the output with the reason, and leaves no octree file.
        EXPECT_EQ(r.status, 255) << k.name;
        EXPECT_TRUE(testutil::EndsWith(r.out, "Error: raw octree m" + RawOctExt + " is corrupt (" + k.reason + ")\n")) << k.name << "\n" << r.out;
        EXPECT_FALSE(testutil::Exists(dir + "/" + Name("m", "oct"))) << k.name;
    }
}

TEST(Morvane, UnreadableInputsAreRefused)
{
    const std::string dir = testutil::ScratchDir();
    RawFixture f(Cube4);
    f.Split(0);
    for (int i = 0; i < 300; ++i) {
        const float x = 0.001f * static_cast<float>(i);
        // Each triangle touches three leaves' cells. Each of those runs holds 300 records, more
        // than one block of 227, so the block file has blocks to cut.
        f.Add(Tri({x, 0.1f, 0.1f}, {x, 3, 0.1f}, {x + 3, 0.1f, 3}, i));
    }
    f.Write(dir);
    const std::string roct = "m" + RawOctExt, blocks = dir + "/m" + RawOctExt + "b";
    const std::vector<unsigned char> octree = testutil::ReadFile(dir + "/" + roct), blockFile = testutil::ReadFile(blocks);
    const std::string corrupt = "Error: raw octree " + roct + " is corrupt (";
    const struct {
        const char* name;
        std::size_t octreeBytes, blockBytes;
        std::string ending;
    } cases[] = {
        {"octree file cut short", octree.size() - 1, blockFile.size(), corrupt + "its length is " + std::to_string(octree.size() - 1) +
                                                                            " bytes, not 28 + 52 x 9)\n"},
        {"octree file of 3 bytes", 3, blockFile.size(), corrupt + "its length is 3 bytes, too short for the node count)\n"},
        {"block file cut short", octree.size(), blockFile.size() - 8192, corrupt},
        {"block file empty", octree.size(), 0, corrupt},
    };
    for (const auto& c : cases) {
        // Each case rewrites both files from the saved bytes, cut to the case's length.
        testutil::WriteFile(dir + "/" + roct, octree.data(), c.octreeBytes);
        testutil::WriteFile(blocks, blockFile.data(), c.blockBytes);
        const auto r = fixture::Morvane(dir, roct);
        EXPECT_EQ(r.status, 255) << c.name;
        const std::size_t at = r.out.find(corrupt);
        ASSERT_NE(at, std::string::npos) << c.name << "\n" << r.out;
        EXPECT_EQ(r.out.compare(at, c.ending.size(), c.ending), 0) << c.name << "\n" << r.out.substr(at);
        EXPECT_TRUE(testutil::EndsWith(r.out, ")\n")) << c.name;
        EXPECT_FALSE(testutil::Exists(dir + "/" + Name("m", "oct"))) << c.name;
    }
    // A missing octree file gives an open error instead of a report of corruption.
    std::filesystem::remove(dir + "/" + roct);
    const auto r = fixture::Morvane(dir, roct);
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(testutil::EndsWith(r.out, "Output Indexed Octree file\n\nUnable to open raw octree file: " + roct + " ")) << r.out;
}

TEST(Morvane, OutputsThatCannotBeWrittenAreErrors)
{
    const std::string dir = testutil::ScratchDir();
    RawFixture f(Cube4);
    f.Add(Tri({1, 1, 1}, {2, 1, 1}, {1, 2, 1}));
    f.Write(dir);
    const struct {
        std::string blocked;  // made a directory, so that it cannot be written
        std::string ending;
    } cases[] = {
        {Name("o", "oct"), "Needed Nodes:\rError: cannot write octree file " + Name("o", "oct") + "\n"},
        {Name("o", "bm"), " vertexes\nError: cannot write block map file " + Name("o", "bm") + "\n"},
        {Name("o", "voct"), "Output Indexed Octree file\n\nError: cannot open block file " + Name("o", "voct") + "\n"},
        {Name("o", "toct"), "Output Indexed Octree file\n\nError: cannot open block file " + Name("o", "toct") + "\n"},
    };
    for (const auto& c : cases) {
        // This clears the previous case's outputs; remove_all is needed because one of them is a
        // directory.
        for (const std::string ext : {"oct", "voct", "toct", "bm"}) std::filesystem::remove_all(dir + "/" + Name("o", ext));
        std::filesystem::create_directory(dir + "/" + c.blocked);
        // The output base is "o". The block files fail when opened, right after the names are
        // printed. The octree file fails after the second pass, and the block map after the final
        // count.
        const auto r = fixture::Morvane(dir, "m" + RawOctExt + " o");
        EXPECT_EQ(r.status, 255) << c.blocked;
        EXPECT_TRUE(testutil::EndsWith(r.out, c.ending)) << c.blocked << "\n" << r.out;
    }
}

}  // namespace
