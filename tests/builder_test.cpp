// The octree builder in the record variant of this test build: cell numbering,
// the octree's box, and whole runs of Brantle on small files.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "builder/counting_pass.h"
#include "builder/flat_octree.h"
#include "builder/split_planes.h"
#include "shared/block_storage.h"
#include "shared/raw_octree.h"
#include "shared/raw_triangle.h"
#include "shared/raw_triangle_file.h"
#include "octree_build.h"
#include "raw_file_reader.h"
#include "test_util.h"

namespace {

// Chosen from the build's record flags. Confidence is tested first, so it wins if both flags are
// set.
const std::string RawExt = UseConf ? ".qraw" : UseColor ? ".craw" : ".raw";
const std::string OctExt = UseConf ? ".qroct" : UseColor ? ".croct" : ".roct";

// Same helper as in the Box3 tests: it sets the corners as given, unchecked.
Box3 MakeBox(float x0, float y0, float z0, float x1, float y1, float z1)
{
    Box3 b;
    b.min = {x0, y0, z0};
    b.max = {x1, y1, z1};
    return b;
}

// Overload resolution picks the one matching this build's RawVertex. The others are unused, hence
// [[maybe_unused]]. Extra values differ by vertex k, so a vertex reordering would show up in the
// byte comparisons.
[[maybe_unused]] void FillExtra(PlainRawVertex&, int) {}
[[maybe_unused]] void FillExtra(ColorRawVertex& v, int k)
{
    v.red = static_cast<std::uint8_t>(k * 40 + 1);
    v.green = 2;
    v.blue = 3;
    v.alpha = 255;
}
// Vertex k gets confidence 0.25, 0.5 and 0.75 for k = 0, 1, 2.
[[maybe_unused]] void FillExtra(ConfRawVertex& v, int k) { v.confidence = 0.25f * static_cast<float>(k + 1); }

RawTriangle MakeTriangle(Point3 a, Point3 b, Point3 c)
{
    // Value-initialised, so every field not set below is zero.
    RawTriangle t{};
    const Point3 p[3] = {a, b, c};
    for (int k = 0; k < 3; ++k) {
        t.v[k].position = p[k];
        FillExtra(t.v[k], k);
    }
    return t;
}

// Starts from the default empty box, so an empty vector yields that box unchanged.
Box3 BoxOf(const std::vector<RawTriangle>& ts)
{
    Box3 b;
    for (const RawTriangle& t : ts)
        for (const RawVertex& v : t.v) b.Extend(v.position);
    return b;
}

// The header box and count are passed separately, so tests can write a header that disagrees with
// the records. An ASSERT here only leaves this helper; the calling test goes on.
void WriteRaw(const std::string& path, const std::vector<RawTriangle>& ts, const Box3& header, std::int32_t count)
{
    RawTriangleWriter w;
    ASSERT_TRUE(w.Create(path.c_str()));
    for (const RawTriangle& t : ts) ASSERT_TRUE(w.Append(&t, sizeof t));
    ASSERT_TRUE(w.Finish(count, header));
}

void WriteRaw(const std::string& path, const std::vector<RawTriangle>& ts)
{
    WriteRaw(path, ts, BoxOf(ts), static_cast<std::int32_t>(ts.size()));
}

// Parses an octree file; fails the test when its size does not match.
RawOctree ReadOctree(const std::string& path)
{
    const auto bytes = testutil::ReadFile(path);
    RawOctree o;
    std::int32_t n = 0;
    EXPECT_GE(bytes.size(), 28u);
    if (bytes.size() < 28) return o;
    // Layout: an int32 node count n at byte 0, a 24-byte box at 4, then n 12-byte nodes and n
    // 40-byte contents. That is 28 + 52n bytes, so one node gives 80.
    std::memcpy(&n, bytes.data(), 4);
    EXPECT_EQ(bytes.size(), 28u + 52u * static_cast<std::size_t>(n));
    if (bytes.size() != 28u + 52u * static_cast<std::size_t>(n)) return o;
    std::memcpy(&o.box, bytes.data() + 4, 24);
    o.nodes.resize(static_cast<std::size_t>(n));
    o.contents.resize(static_cast<std::size_t>(n));
    // Raw byte copies, so RawOctree's node and content types must match the 12- and 40-byte file
    // records exactly.
    std::memcpy(o.nodes.data(), bytes.data() + 28, 12u * static_cast<std::size_t>(n));
    std::memcpy(o.contents.data(), bytes.data() + 28 + 12u * static_cast<std::size_t>(n), 40u * static_cast<std::size_t>(n));
    return o;
}

std::vector<RawTriangle> ReadLeaf(BlockStorage& s, const NodeContent& c)
{
    // Sized by the leaf's count, but only ref.count records are read. A null ref leaves c.count
    // value-initialised triangles.
    std::vector<RawTriangle> ts(static_cast<std::size_t>(c.count));
    if (c.ref.count > 0) {
        EXPECT_TRUE(s.ReadRecords(c.ref.Addr(), ts, c.ref.count, 0));
    }
    return ts;
}

bool SameTriangle(const RawTriangle& a, const RawTriangle& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string MaskTimes(std::string s)
{
    // Each line that starts with optional minus and digits then " msec, " becomes <time>, and the
    // total line becomes <total>, so outputs can be compared literally.
    s = std::regex_replace(s, std::regex("\\n-?\\d+ msec, [^\\n]*"), "\n<time>");
    return std::regex_replace(s, std::regex("\\n *[0-9.]+ sec Total Time"), "\n<total>");
}

testutil::RunResult Brantle(const std::string& dir, const std::string& args)
{
    return testutil::Run(dir, std::string(BRANTLE_PATH) + " " + args);
}

// Generates m.raw (of this build's variant) with meshgen and runs Brantle on
// it; Brantle's run (status -1 when meshgen failed).
testutil::RunResult GenerateAndBuild(const std::string& dir, const std::string& meshgenOptions)
{
    // Uses the same record-kind choice as RawExt. A failed Build only marks the test failed;
    // whatever built.brantle holds is still returned.
    const octree_build::Records records = UseConf ? octree_build::Records::Confidence
                                          : UseColor ? octree_build::Records::Colour
                                                     : octree_build::Records::Plain;
    octree_build::Built built;
    std::string why;
    EXPECT_TRUE(octree_build::Build(dir, {.meshgen = meshgenOptions, .records = records, .name = "m", .index = false}, built, why))
        << why;
    return built.brantle;
}

// Every leaf holds, in file order, exactly the input triangles with a vertex in
// its cell; the runs lie back to back from block 0 in depth-first leaf order;
// counts sum up; every node box covers the vertices routed through it.
void CheckOctreeAgainstInput(const std::string& dir, const std::string& base)
{
    const std::vector<RawTriangle> input = ReadRawTriangles(dir + "/" + base + RawExt);
    const RawOctree o = ReadOctree(dir + "/" + base + OctExt);
    ASSERT_FALSE(o.nodes.empty());
    BlockStorage s;
    ASSERT_TRUE(s.Open(0, (dir + "/" + base + OctExt + "b").c_str()));

    // Children are pushed 7 down to 0, so octant 0 is popped first. Leaves are thus collected
    // depth-first in ascending octant order, the order their block runs must follow.
    std::vector<std::int32_t> leafOrder;  // depth-first, children in octant order
    std::vector<std::int32_t> stack{0};
    while (!stack.empty()) {
        const std::int32_t n = stack.back();
        stack.pop_back();
        if (o.nodes[n].isLeaf) {
            leafOrder.push_back(n);
            continue;
        }
        // Summed in 64 bits so many int32 child counts cannot overflow before the comparison.
        std::int64_t sum = 0;
        for (int k = 7; k >= 0; --k) {
            const std::int32_t c = o.nodes[n].firstChild + k;
            EXPECT_EQ(o.nodes[c].parent, n);
            EXPECT_EQ(o.nodes[c].level, o.nodes[n].level + 1);
            // Children are stored after their parent, and the eight siblings of a node are
            // consecutive from firstChild.
            EXPECT_GT(c, n);
            sum += o.contents[c].count;
            stack.push_back(c);
        }
        EXPECT_EQ(o.contents[n].count, sum) << "node " << n;
        // Only leaves point into the block file. Internal nodes carry a null ref with count 0 but
        // still hold the total of their children.
        EXPECT_TRUE(o.contents[n].ref.IsNull());
        EXPECT_EQ(o.contents[n].ref.count, 0);
    }
    std::int32_t nextBlock = 0;
    for (const std::int32_t leaf : leafOrder) {
        const NodeContent& c = o.contents[leaf];
        const Box3 cell = NodeBox(o, leaf);
        std::vector<RawTriangle> expected;
        Box3 routed;
        // A triangle is expected in every leaf whose half-open cell holds any of its vertices. The
        // routed box takes all three vertices, including those outside the cell, so a leaf box may
        // exceed its cell.
        for (const RawTriangle& t : input) {
            if (cell.Contains(t.v[0].position) || cell.Contains(t.v[1].position) || cell.Contains(t.v[2].position)) {
                expected.push_back(t);
                for (const RawVertex& v : t.v) routed.Extend(v.position);
            }
        }
        // A leaf with a null ref must be empty, and no input triangle may touch its cell.
        if (c.ref.IsNull()) {
            EXPECT_EQ(c.count, 0);
            EXPECT_EQ(c.ref.count, 0);
            EXPECT_TRUE(expected.empty()) << "leaf " << leaf;
            continue;
        }
        EXPECT_EQ(c.ref.file, 0);
        // Runs are contiguous from block 0. Each run takes BlocksFor(ref.count, RawTriangleSize)
        // blocks. For example, 228 plain records of 36 bytes fill 8208 bytes, which is 2 blocks.
        EXPECT_EQ(c.ref.block, nextBlock) << "leaf " << leaf;
        nextBlock += static_cast<std::int32_t>(BlocksFor(c.ref.count, RawTriangleSize));
        EXPECT_EQ(c.count, static_cast<std::int32_t>(expected.size())) << "leaf " << leaf;
        const std::vector<RawTriangle> stored = ReadLeaf(s, c);
        // Bounded by both sizes, so a count mismatch already reported cannot index past either
        // vector.
        for (std::size_t j = 0; j < stored.size() && j < expected.size(); ++j)
            ASSERT_TRUE(SameTriangle(stored[j], expected[j])) << "leaf " << leaf << " triangle " << j;
        if (!expected.empty()) {
            // Compared as bytes, so the leaf box must be exactly the float min/max of its routed
            // vertices.
            EXPECT_EQ(std::memcmp(&c.box, &routed, sizeof routed), 0) << "leaf " << leaf;
        }
    }
    // Nothing may follow the last run: the file is exactly the runs' blocks times 8192 bytes.
    EXPECT_EQ(std::filesystem::file_size(dir + "/" + base + OctExt + "b"), static_cast<std::uintmax_t>(nextBlock) * 8192);
    s.Close(0);
}

TEST(CellNumbering, PlaneTreesAgreeWithNestedBoxes)
{
    // The boxes are a unit cube, a symmetric box, a box far from 0 with tiny extents whose centres
    // round, and one whose z extent is a single denormal step.
    const Box3 boxes[] = {MakeBox(0, 0, 0, 1, 1, 1), MakeBox(-1.4f, -1.4f, -0.4f, 1.4f, 1.4f, 0.4f),
                          MakeBox(1e5f, 1e5f, 1e5f, 1e5f + 0.01f, 1e5f + 0.02f, 1e5f + 0.03f),
                          MakeBox(0, 0, 0, 1, 1, std::nextafter(0.0f, 1.0f))};
    std::mt19937 rng(7);
    for (const Box3& box : boxes) {
        // LeafCellIndex gives a level-8 index with three bits per level. Shifting right by
        // 3*(8-level) keeps the top `level` triples, which must equal CellIndex at that level.
        // Level 0 shifts by 24 and must give 0.
        const SplitPlanes planes = MakeSplitPlanes(box);
        for (int i = 0; i < 4000; ++i) {
            // x is drawn up to 0.1 outside the box, so points outside in x are compared as well as
            // inside ones.
            std::uniform_real_distribution<float> ux(box.min.x - 0.1f, box.max.x + 0.1f), uy(box.min.y, box.max.y),
                uz(box.min.z, box.max.z);
            Point3 p{ux(rng), uy(rng), uz(rng)};
            // `lower` is indexed up to 256 here, so each axis holds at least 257 plane values.
            if (i % 4 == 1) p.x = planes.axis[0].lower[i % 257];  // exactly on a split plane
            if (i % 4 == 2) p.z = planes.axis[2].lower[i % 257];
            if (i % 97 == 3) p.y = NAN;
            const std::uint32_t fast = LeafCellIndex(planes, p);
            for (int level = 0; level <= 8; ++level)
                ASSERT_EQ(static_cast<std::int32_t>(fast >> (3 * (8 - level))), CellIndex(box, p, level)) << i << " " << level;
        }
    }
}

TEST(OctreeBox, EnlargedAndKeptStrictlyAboveEveryVertex)
{
    // Accepted headers must give the Enlarge(0.01) minimum and a maximum strictly above the
    // header's on each axis, even for a flat or rounded-away extent. The rejected cases are
    // infinity, NaN, a box whose enlargement passes FLT_MAX / 2, and an extent that overflows.
    struct Case {
        Box3 header;
        bool accepted;
    } cases[] = {
        {MakeBox(0, 0, 0, 100, 10, 1), true},
        {MakeBox(0, 0, 5, 100, 10, 5), true},                                  // flat in z
        {MakeBox(1e5f, 0, 0, 1e5f + 0.001f, 1, 1), true},                      // 1% rounds away
        {MakeBox(-1e-40f, 0, 0, 0, 1, 1), true},                               // denormals
        {MakeBox(0, 0, 0, INFINITY, 1, 1), false},
        {MakeBox(NAN, 0, 0, 1, 1, 1), false},
        {MakeBox(0, 0, 0, 1.69e38f, 1, 1), false},                             // enlarged beyond FLT_MAX / 2
        {MakeBox(-3e38f, 0, 0, 3e38f, 1, 1), false},                           // the extent overflows
        {MakeBox(0, 0, 0, 1e37f, 1, 1), true},
    };
    for (const Case& c : cases) {
        Box3 box;
        EXPECT_EQ(OctreeBoxFor(c.header, box), c.accepted) << c.header.min.x << " " << c.header.max.x;
        if (!c.accepted) continue;
        Box3 plain = c.header;
        plain.Enlarge(0.01f);
        EXPECT_EQ(box.min.x, plain.min.x);
        EXPECT_EQ(box.min.z, plain.min.z);
        EXPECT_GT(box.max.x, c.header.max.x);
        EXPECT_GT(box.max.y, c.header.max.y);
        EXPECT_GT(box.max.z, c.header.max.z);
        if (plain.max.x > c.header.max.x) {
            EXPECT_EQ(box.max.x, plain.max.x) << "a surviving enlargement is kept";
        }
        EXPECT_TRUE(box.Contains(c.header.max) && box.Contains(c.header.min));
    }
    // An empty header is accepted and stays empty. The default min 1 with extent -2 enlarges to 1
    // - 0.01*(-2) = 1.02.
    Box3 empty, box;
    EXPECT_TRUE(OctreeBoxFor(empty, box));
    EXPECT_TRUE(box.IsEmpty());
    EXPECT_EQ(box.min.x, 1.02f);
}

TEST(Brantle, SingleLeafOctree)
{
    const std::string dir = testutil::ScratchDir();
    std::vector<RawTriangle> ts;
    // 100 triangles, far below 32768 per cell, so the root stays one leaf.
    for (int i = 0; i < 100; ++i) {
        const float f = static_cast<float>(i);
        ts.push_back(MakeTriangle({f, 0, 1}, {f + 0.5f, 2, 1}, {f, 1, 3}));
    }
    WriteRaw(dir + "/m" + RawExt, ts);
    const auto r = Brantle(dir, "m" + RawExt);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string blocksName = "m" + OctExt + "b";
    // Non-empty cells of every level, counted the slow way.
    Box3 octreeBox;
    OctreeBoxFor(BoxOf(ts), octreeBox);
    std::set<std::pair<int, std::int32_t>> cells;
    for (const RawTriangle& t : ts)
        for (const RawVertex& v : t.v)
            for (int level = 0; level <= 8; ++level) cells.insert({level, CellIndex(octreeBox, v.position, level)});
    // The printed count covers non-empty cells of all nine levels, not only the 16777216 (8^8)
    // cells of the deepest one.
    const std::string nonEmpty = "\t " + std::to_string(cells.size()) + " Not Empty leafs\n";
    EXPECT_EQ(MaskTimes(r.out),
              "\n ----- Brantle ---- \nConverting Raw Triangle File into Raw Octree\n\nConfig Info:\n\t    8192 Disk block size \n"
              "\t     227 Raw triangles per block\n\t   32768 Max Number of triangles per Octree cell\n\n"
              "Input Raw file:               m" + RawExt + " \nOutput Raw Octree file        m" + OctExt +
              " \nOutput Blocks Raw Octree file " + blocksName +
              " \n\nFirst Pass -- Counting per-node triangle in the octree\n<time>\n"
              "\n Used a Flat octree of 16777216 Nodes\n\t 100 Triangles\n" + nonEmpty + "\t 1 Max Number of tri per leaf in the flat octree; \n"
              "\n\t -- Allocating the Octree\n"
              "\nSecond Pass -- Distribuiting raw triangles into an octree of 1 nodes (1 leaves)\n"
              "Flushing Block Buffers\n<time>\n\n<total>\n");
    const auto file = testutil::ReadFile(dir + "/m" + OctExt);
    // 80 = 28 + 52 bytes for a single node.
    ASSERT_EQ(file.size(), 80u);
    const RawOctree o = ReadOctree(dir + "/m" + OctExt);
    EXPECT_EQ(o.nodes[0].parent, -1);
    EXPECT_EQ(o.nodes[0].firstChild, -1);
    EXPECT_EQ(o.nodes[0].isLeaf, 1);
    // Bytes 38 and 39 are the last two of node 0's record, which spans bytes 28 to 39. They must
    // be zero.
    EXPECT_EQ(file[38], 0);
    EXPECT_EQ(file[39], 0);
    EXPECT_EQ(o.contents[0].ref.file, 0);
    EXPECT_EQ(o.contents[0].ref.block, 0);
    EXPECT_EQ(o.contents[0].ref.count, 100);
    EXPECT_EQ(o.contents[0].count, 100);
    Box3 expected = BoxOf(ts);
    // The leaf box is the exact vertex box, while the file's box is the enlarged one from
    // OctreeBoxFor.
    EXPECT_EQ(std::memcmp(&o.contents[0].box, &expected, 24), 0);
    EXPECT_EQ(std::memcmp(&o.box, &octreeBox, 24), 0);
    CheckOctreeAgainstInput(dir, "m");
}

TEST(Brantle, EmptyFileGivesAnEmptyRootLeaf)
{
    const std::string dir = testutil::ScratchDir();
    // Zero records, and the default empty box as header.
    WriteRaw(dir + "/e" + RawExt, {}, Box3{}, 0);
    const auto r = Brantle(dir, "e" + RawExt);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\n Used a Flat octree of 16777216 Nodes\n\t 0 Triangles\n\t 0 Not Empty leafs\n\t 0 Max Number"), std::string::npos);
    const RawOctree o = ReadOctree(dir + "/e" + OctExt);
    ASSERT_EQ(o.nodes.size(), 1u);
    EXPECT_TRUE(o.contents[0].ref.IsNull());
    // The null ref is stored with file -1. The leaf box keeps the default min.x of 1, unlike
    // OctreeBoxFor's 1.02.
    EXPECT_EQ(o.contents[0].ref.file, -1);
    EXPECT_EQ(o.contents[0].ref.count, 0);
    EXPECT_EQ(o.contents[0].count, 0);
    EXPECT_TRUE(o.contents[0].box.IsEmpty());
    EXPECT_EQ(o.contents[0].box.min.x, 1.0f);
    EXPECT_EQ(std::filesystem::file_size(dir + "/e" + OctExt + "b"), 0u) << "nothing written to the block file";
}

TEST(Brantle, RunSizesAndBufferFlushes)
{
    // One leaf of each size: the run is its bytes rounded up to whole blocks,
    // records back to back across block boundaries, the tail zeros.
    for (const std::int32_t n : {1, 227, 228, 2048, 32767}) {
        const std::string dir = testutil::ScratchDir() + "/" + std::to_string(n);
        std::filesystem::create_directories(dir);
        std::vector<RawTriangle> ts;
        for (std::int32_t i = 0; i < n; ++i) {
            const float f = static_cast<float>(i % 500), g = static_cast<float>(i / 500);
            ts.push_back(MakeTriangle({f, g, 0}, {f + 1, g, 0.5f}, {f, g + 1, 1}));
        }
        WriteRaw(dir + "/m" + RawExt, ts);
        const auto r = Brantle(dir, "m" + RawExt);
        ASSERT_EQ(r.status, 0) << r.out;
        const RawOctree o = ReadOctree(dir + "/m" + OctExt);
        ASSERT_EQ(o.nodes.size(), 1u) << n;
        const auto blocks = testutil::ReadFile(dir + "/m" + OctExt + "b");
        const std::size_t used = static_cast<std::size_t>(n) * RawTriangleSize;
        ASSERT_EQ(blocks.size(), static_cast<std::size_t>(BlocksFor(n, RawTriangleSize)) * 8192) << n;
        // Records start at byte 0 in input order, and every byte after them up to the block
        // boundary is zero.
        EXPECT_EQ(std::memcmp(blocks.data(), ts.data(), used), 0) << n;
        for (std::size_t i = used; i < blocks.size(); ++i) ASSERT_EQ(blocks[i], 0) << n << " byte " << i;
    }
    if (!UseColor && !UseConf) {
        // BlocksFor rounds bytes, not records. 2048*36 = 73728 is 9 blocks exactly, although 2048
        // records at 227 per block would need 10. 32768*36 gives 144.
        EXPECT_EQ(BlocksFor(228, RawTriangleSize), 2);
        EXPECT_EQ(BlocksFor(2048, RawTriangleSize), 9);
        EXPECT_EQ(BlocksFor(32768, RawTriangleSize), 144);
    }
}

TEST(Brantle, SplitAtExactlyMaxTrianglesPerCell)
{
    for (const std::int32_t n : {32767, 32768}) {
        const std::string dir = testutil::ScratchDir() + "/" + std::to_string(n);
        std::filesystem::create_directories(dir);
        const auto r = GenerateAndBuild(dir, "--triangles " + std::to_string(n));
        ASSERT_EQ(r.status, 0) << r.out;
        const RawOctree o = ReadOctree(dir + "/m" + OctExt);
        // The split happens once a cell reaches 32768, and one split gives the root plus 8
        // children.
        EXPECT_EQ(o.nodes.size(), n == 32767 ? 1u : 9u);
        EXPECT_EQ(r.out.find("maxlevel"), std::string::npos);
        CheckOctreeAgainstInput(dir, "m");
    }
}

TEST(Brantle, SplitOnceStoresCrossingTrianglesInEveryLeaf)
{
    const std::string dir = testutil::ScratchDir();
    const auto r = GenerateAndBuild(dir, "--triangles 40000");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("octree of 9 nodes (8 leaves)"), std::string::npos);
    const RawOctree o = ReadOctree(dir + "/m" + OctExt);
    ASSERT_EQ(o.nodes.size(), 9u);
    EXPECT_EQ(o.nodes[0].firstChild, 1);
    for (int k = 0; k < 8; ++k) {
        // Child k's box, derived from the nodes, must equal octant k of the octree box byte for
        // byte.
        const Box3 cell = NodeBox(o, 1 + k), expected = o.box.OctantBox(k);
        EXPECT_EQ(std::memcmp(&cell, &expected, 24), 0);
    }
    // The root holds the sum of leaf counts, and a triangle crossing a centre plane counts in each
    // leaf it touches.
    EXPECT_GT(o.contents[0].count, 40000) << "crossing triangles count once per leaf";
    CheckOctreeAgainstInput(dir, "m");
}

TEST(Brantle, CentrePlaneVerticesGoToTheUpperCells)
{
    const std::string dir = testutil::ScratchDir();
    const auto r = GenerateAndBuild(dir, "--triangles 150000 --snap-planes 3");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
    CheckOctreeAgainstInput(dir, "m");
}

TEST(Brantle, OverfullDeepestCellWarnsAndKeepsEverything)
{
    const std::string dir = testutil::ScratchDir();
    // The dense part puts at least 40000 triangles in one deepest cell, which cannot be split
    // below level 8.
    const auto r = GenerateAndBuild(dir, "--triangles 2000 --dense 40000");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string warning = "A node of maxlevel of the flat octree has more than 32768 triangles.\nPlease recompile with CFG::MaxLev > 8\n";
    const std::size_t at = r.out.find(warning);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(warning, at + 1), std::string::npos) << "printed once, for the one overfull cell";
    const RawOctree o = ReadOctree(dir + "/m" + OctExt);
    bool found = false;
    for (std::size_t n = 0; n < o.nodes.size(); ++n) {
        EXPECT_LE(o.nodes[n].level, 8);
        // That cell stays a single leaf at level 8 holding all of its triangles.
        if (o.nodes[n].isLeaf && o.contents[n].ref.count >= 40000) {
            found = true;
            EXPECT_EQ(o.nodes[n].level, 8);
        }
    }
    EXPECT_TRUE(found);
    CheckOctreeAgainstInput(dir, "m");
}

TEST(Brantle, TriangleWithAVertexOutsideTheBoxIsRefused)
{
    // Header box [0,100]^3 enlarges to [-1,101)^3. The first outside vertex
    // of the first such triangle is named; nothing is written.
    struct Case {
        const char* name;
        int vertex;       // which vertex of triangle 2 moves
        Point3 position;  // where it moves
        const char* line;
    };
    // 101 lies on the enlarged box's upper face, so it is outside. A NaN coordinate fails
    // containment and prints as "nan". Triangles are counted from 0.
    const Case cases[] = {
        {"v0", 0, {-2, 5, 5}, "Failure  reading 2 th triangle a vertex (-2 5 5) is not in the global bb\n"},
        {"v1", 1, {5, 5, 102}, "Failure  reading 2 th triangle a vertex (5 5 102) is not in the global bb\n"},
        {"v1 on the upper face", 1, {101, 5, 5}, "Failure  reading 2 th triangle a vertex (101 5 5) is not in the global bb\n"},
        {"v2 NaN", 2, {5, NAN, 5}, "Failure  reading 2 th triangle a vertex (5 nan 5) is not in the global bb\n"},
    };
    const std::string dir = testutil::ScratchDir();
    const Box3 header = MakeBox(0, 0, 0, 100, 100, 100);
    for (const Case& c : cases) {
        // The fourth triangle also has an outside vertex, but the run stops at the first fault.
        std::vector<RawTriangle> ts(4, MakeTriangle({1, 1, 1}, {2, 2, 2}, {3, 1, 2}));
        ts[2].v[c.vertex].position = c.position;
        ts[3].v[0].position = {-5, -5, -5};  // a later fault is never reached
        WriteRaw(dir + "/m" + RawExt, ts, header, 4);
        const auto r = Brantle(dir, "m" + RawExt);
        EXPECT_EQ(r.status, 255) << c.name;
        EXPECT_TRUE(testutil::EndsWith(r.out, c.line)) << c.name << "\n" << r.out;
        // A refused vertex leaves neither output file.
        EXPECT_FALSE(testutil::Exists(dir + "/m" + OctExt)) << c.name;
        EXPECT_FALSE(testutil::Exists(dir + "/m" + OctExt + "b")) << c.name;
    }
}

TEST(Brantle, GeneratedVertexOutsideTheBoxIsRefused)
{
    const std::string dir = testutil::ScratchDir();
    for (int v : {0, 1}) {
        std::string why;
        // Meshgen is told to put vertex v of triangle 7 outside. The expected line reprints that
        // vertex with %g.
        ASSERT_TRUE(octree_build::Meshgen(dir, "--triangles 300 --outside-v" + std::to_string(v) + " 7 m" + RawExt, why)) << why;
        const std::vector<RawTriangle> ts = ReadRawTriangles(dir + "/m" + RawExt);
        const auto r = Brantle(dir, "m" + RawExt);
        EXPECT_EQ(r.status, 255);
        char line[200];
        const Point3 p = ts[7].v[v].position;
        std::snprintf(line, sizeof line, "Failure  reading 7 th triangle a vertex (%g %g %g) is not in the global bb\n", p.x, p.y, p.z);
        EXPECT_TRUE(testutil::EndsWith(r.out, line)) << r.out;
    }
}

TEST(Brantle, VertexZeroOnTheEnlargedBoxFaces)
{
    // Header box [0,100]^3 enlarges to [-1,101)^3: the lower face is inside,
    // the upper one outside.
    const std::string dir = testutil::ScratchDir();
    const Box3 header = MakeBox(0, 0, 0, 100, 100, 100);
    // The lower face at -1 is inside, so this run succeeds. The one below puts vertex 0 on the
    // upper face at 101.
    WriteRaw(dir + "/low" + RawExt, {MakeTriangle({-1, -1, -1}, {1, 1, 1}, {2, 2, 2})}, header, 1);
    EXPECT_EQ(Brantle(dir, "low" + RawExt).status, 0);
    WriteRaw(dir + "/up" + RawExt, {MakeTriangle({101, 50, 50}, {1, 1, 1}, {2, 2, 2})}, header, 1);
    const auto r = Brantle(dir, "up" + RawExt);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("Failure  reading 0 th triangle a vertex (101 50 50) is not in the global bb\n"), std::string::npos);
}

TEST(Brantle, FlatAndTinyBoxesKeepEveryVertexInside)
{
    for (const std::string options : {"--flat", "--scale 0.001 --offset 100000", "--flat --snap-planes 2"}) {
        // The option lengths 6, 29 and 22 differ, so each case gets its own subdirectory.
        const std::string dir = testutil::ScratchDir() + "/" + std::to_string(options.size());
        std::filesystem::create_directories(dir);
        const auto r = GenerateAndBuild(dir, "--triangles 40000 " + options);
        ASSERT_EQ(r.status, 0) << options << "\n" << r.out;
        EXPECT_EQ(r.out.find("Warning"), std::string::npos) << options;
        const RawOctree o = ReadOctree(dir + "/m" + OctExt);
        for (const RawTriangle& t : ReadRawTriangles(dir + "/m" + RawExt))
            for (const RawVertex& v : t.v) ASSERT_TRUE(o.box.Contains(v.position)) << options;
        CheckOctreeAgainstInput(dir, "m");
    }
}

TEST(Brantle, UnusableBoxesAreRefusedBeforeTheFirstPass)
{
    const std::string dir = testutil::ScratchDir();
    const std::vector<RawTriangle> one{MakeTriangle({0, 0, 0}, {1, 1, 1}, {1, 0, 1})};
    // The -3e38 minimum enlarges past FLT_MAX / 2, so it gets the same "not finite" refusal as
    // infinity and NaN.
    const Box3 boxes[] = {MakeBox(0, 0, 0, INFINITY, 1, 1), MakeBox(0, NAN, 0, 1, 1, 1), MakeBox(-3e38f, 0, 0, 1, 1, 1)};
    for (const Box3& b : boxes) {
        WriteRaw(dir + "/b" + RawExt, one, b, 1);
        const auto r = Brantle(dir, "b" + RawExt);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out.find("First Pass"), std::string::npos);
        EXPECT_TRUE(testutil::EndsWith(r.out, "\nError: the bounding box of b" + RawExt + " is not finite\n")) << r.out;
    }
}

TEST(Brantle, ShortFilesAreRefused)
{
    const std::string dir = testutil::ScratchDir();
    std::vector<RawTriangle> ts;
    for (int i = 0; i < 3; ++i) ts.push_back(MakeTriangle({0, 0, 0}, {1, 1, 1}, {1, 0, static_cast<float>(i)}));
    // The header claims 5 records but only 3 follow, so reading fails at index 3.
    WriteRaw(dir + "/s" + RawExt, ts, BoxOf(ts), 5);
    auto r = Brantle(dir, "s" + RawExt);
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(testutil::EndsWith(r.out, "\nFailure  reading 3 th triangle \n")) << r.out;

    // A header cut short, and one counting -1 records while 3 follow.
    const unsigned char header[27] = {};
    testutil::WriteFile(dir + "/h" + RawExt, header, sizeof header);
    WriteRaw(dir + "/n" + RawExt, ts, BoxOf(ts), -1);
    for (const char* name : {"h", "n"}) {
        r = Brantle(dir, name + RawExt);
        EXPECT_EQ(r.status, 255) << name;
        EXPECT_TRUE(testutil::EndsWith(r.out, "\nFailure  reading header of " + (name + RawExt) + "\n")) << r.out;
        EXPECT_FALSE(testutil::Exists(dir + "/" + name + OctExt)) << name;
    }
}

TEST(Brantle, SameInputGivesIdenticalFiles)
{
    const std::string dir = testutil::ScratchDir();
    std::filesystem::create_directories(dir + "/a");
    std::filesystem::create_directories(dir + "/b");
    std::string why;
    ASSERT_TRUE(octree_build::Meshgen(dir, "--triangles 50000 m" + RawExt, why)) << why;
    // Both runs read the same input and differ only in output base name, so any byte difference
    // between their files would come from the run itself.
    ASSERT_EQ(Brantle(dir, "m" + RawExt + " a/m").status, 0);
    ASSERT_EQ(Brantle(dir, "m" + RawExt + " b/m").status, 0);
    EXPECT_EQ(testutil::ReadFile(dir + "/a/m" + OctExt), testutil::ReadFile(dir + "/b/m" + OctExt));
    EXPECT_EQ(testutil::ReadFile(dir + "/a/m" + OctExt + "b"), testutil::ReadFile(dir + "/b/m" + OctExt + "b"));
}

}  // namespace
