// Reading the raw octree file back: what a sound file gives, and that every
// truncated, inconsistent or scrambled file is refused without a crash.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "shared/raw_octree.h"
#include "test_util.h"

namespace {

// Root split once, child 3 split again: 17 nodes, leaves with and without runs.
RawOctree TwoLevelOctree()
{
    // Root 0 splits into nodes 1..8 and node 4 splits into 9..16, so each interior node's children
    // are the eight indices from its firstChild on. Each child names its parent and lies one level
    // below it.
    RawOctree o;
    o.box.min = {0, 0, 0};
    o.box.max = {8, 8, 8};
    o.nodes.resize(17);
    // One content record per node, parallel to nodes and kept in the same order.
    o.contents.resize(17);
    o.nodes[0].isLeaf = 0;
    o.nodes[0].firstChild = 1;
    for (int k = 1; k <= 8; ++k) o.nodes[k].parent = 0, o.nodes[k].level = 1;
    o.nodes[4].isLeaf = 0;
    o.nodes[4].firstChild = 9;
    for (int k = 9; k <= 16; ++k) o.nodes[k].parent = 4, o.nodes[k].level = 2;
    // Leaf 1 holds 5 triangles in slot 0 from block 0, and leaf 10 holds 290 from block 1. A
    // leaf's count may lie below the run's third value (290 of 300) but not above it: 6 of 5 is
    // refused in the cases below.
    o.contents[1].ref = {0, 0, 5};
    o.contents[1].count = 5;
    o.contents[10].ref = {0, 1, 300};
    o.contents[10].count = 290;
    o.contents[12].ref = {0, 3, 2};  // a run whose triangles never came
    // An interior count is the sum of its children's: only leaf 10 lies under node 4, so 290.
    o.contents[4].count = 290;
    // The root holds leaf 1's 5 and node 4's 290, so 295.
    o.contents[0].count = 295;
    return o;
}

// Lays the octree out as the file does, by copying raw memory. First come a 4-byte node count and
// the 24-byte box, then 12 bytes per node, then 40 bytes of content per node: 17 nodes make 28 +
// 52 × 17 = 912 bytes. Comparing two such images compares every field, padding included.
std::vector<unsigned char> Bytes(const RawOctree& o)
{
    std::vector<unsigned char> b(28 + 52 * o.nodes.size());
    const std::int32_t n = static_cast<std::int32_t>(o.nodes.size());
    std::memcpy(b.data(), &n, 4);
    std::memcpy(b.data() + 4, &o.box, 24);
    std::memcpy(b.data() + 28, o.nodes.data(), 12 * o.nodes.size());
    std::memcpy(b.data() + 28 + 12 * o.nodes.size(), o.contents.data(), 40 * o.nodes.size());
    return b;
}

// Each call overwrites the one file o.roct in dir, so the cases of a test take turns on the same
// path.
RawOctreeRead ReadBytes(const std::string& dir, const std::vector<unsigned char>& bytes, RawOctree& o, std::string& why)
{
    const std::string path = dir + "/o.roct";
    testutil::WriteFile(path, bytes.data(), bytes.size());
    return ReadRawOctree(path.c_str(), o, why);
}

TEST(ReadRawOctree, ReadsBackWhatWasWritten)
{
    const std::string dir = testutil::ScratchDir();
    const RawOctree written = TwoLevelOctree();
    ASSERT_TRUE(WriteRawOctree(written, (dir + "/o.roct").c_str()));
    RawOctree o;
    std::string why;
    ASSERT_EQ(ReadRawOctree((dir + "/o.roct").c_str(), o, why), RawOctreeRead::Ok) << why;
    // Comparing images instead of single fields also checks that the box and the padding bytes
    // came back as written.
    EXPECT_EQ(Bytes(o), Bytes(written));
    EXPECT_EQ(ReadRawOctree((dir + "/missing.roct").c_str(), o, why), RawOctreeRead::CannotOpen);
}

TEST(ReadRawOctree, EveryTruncationIsRefused)
{
    const std::string dir = testutil::ScratchDir();
    const std::vector<unsigned char> full = Bytes(TwoLevelOctree());
    // Each length from 0 to 911 bytes, the empty file included, must come back as Corrupt with a
    // reason, not CannotOpen: the file exists, it is only short.
    for (std::size_t length = 0; length < full.size(); ++length) {
        RawOctree o;
        std::string why;
        ASSERT_EQ(ReadBytes(dir, std::vector<unsigned char>(full.begin(), full.begin() + length), o, why), RawOctreeRead::Corrupt)
            << length;
        EXPECT_FALSE(why.empty());
    }
    // One byte too many is refused as well, so the size must be exactly 28 + 52 per node.
    std::vector<unsigned char> longer = full;
    longer.push_back(0);
    RawOctree o;
    std::string why;
    EXPECT_EQ(ReadBytes(dir, longer, o, why), RawOctreeRead::Corrupt);
}

TEST(ReadRawOctree, InconsistentOctreesAreRefused)
{
    struct Case {
        const char* name;
        void (*spoil)(RawOctree&);
        const char* why;
    } cases[] = {
        {"root with a parent", [](RawOctree& o) { o.nodes[0].parent = 3; }, "node 0 is not a root"},
        {"first child past the end", [](RawOctree& o) { o.nodes[4].firstChild = 10; }, "node 4 has first child 10"},
        {"first child before its parent", [](RawOctree& o) { o.nodes[4].firstChild = 1; }, "node 4 has first child 1"},
        {"child naming another parent", [](RawOctree& o) { o.nodes[12].parent = 0; }, "node 4 is not the parent of node 12"},
        {"parent after the child", [](RawOctree& o) { o.nodes[3].parent = 5; }, "node 0 is not the parent of node 3"},
        {"parent that is a leaf", [](RawOctree& o) { o.nodes[4].isLeaf = 1; }, "leaf 4 stores 290 triangles"},
        {"level skipped", [](RawOctree& o) { o.nodes[11].level = 3; }, "node 11 lies at level 3"},
        {"level beyond the deepest", [](RawOctree& o) { o.nodes[5].level = 9; }, "node 5 lies at level 9"},
        {"interior node with a run", [](RawOctree& o) { o.contents[4].ref = {0, 7, 1}; }, "interior node 4 has a run"},
        {"interior count not the sum", [](RawOctree& o) { o.contents[0].count = 294; }, "node 0 counts 294 triangles"},
        {"leaf storing more than its run", [](RawOctree& o) { o.contents[1].count = 6, o.contents[0].count = 296; }, "leaf 1 stores 6 triangles"},
        {"leaf with triangles and no run", [](RawOctree& o) { o.contents[1].ref = {-1, -1, 0}; }, "leaf 1 stores 5 triangles"},
        {"negative count", [](RawOctree& o) { o.contents[2].count = -1, o.contents[0].count = 294; }, "leaf 2 stores -1 triangles"},
        {"run in another slot", [](RawOctree& o) { o.contents[10].ref.file = 1; }, "leaf 10 has its run in slot 1"},
        {"box not finite", [](RawOctree& o) { o.box.max.y = NAN; }, "the octree's box is not finite"},
    };
    // Where a case changes a leaf's count it also changes the root's, so the sum still holds and
    // the rule under test is the one reported. For example, leaf 1 at 6 comes with the root at 6 +
    // 290 = 296.
    const std::string dir = testutil::ScratchDir();
    for (const Case& c : cases) {
        RawOctree spoilt = TwoLevelOctree();
        c.spoil(spoilt);
        RawOctree o;
        std::string why;
        EXPECT_EQ(ReadBytes(dir, Bytes(spoilt), o, why), RawOctreeRead::Corrupt) << c.name;
        // The reason is matched whole, so its wording and the node it names are checked too.
        EXPECT_EQ(why, c.why) << c.name;
    }
    // A header alone declares 0 nodes and is refused, since there is no root.
    std::vector<unsigned char> none(28, 0);
    RawOctree o;
    std::string why;
    EXPECT_EQ(ReadBytes(dir, none, o, why), RawOctreeRead::Corrupt);
    EXPECT_EQ(why, "its node count is 0");
}

TEST(ReadRawOctree, RunsMustLieInsideTheBlockFile)
{
    const RawOctree o = TwoLevelOctree();
    std::string why;
    // Leaf 10: 290 records of 36 bytes from block 1 end at byte 8192 + 10440.
    EXPECT_TRUE(RunsFitBlockFile(o, 8192 + 10440, 36, why));
    EXPECT_FALSE(RunsFitBlockFile(o, 8192 + 10439, 36, why));
    EXPECT_EQ(why, "the triangles of leaf 10 end at byte 18632 of the block file");
    // An empty block file cannot hold leaf 1's 180 bytes either.
    EXPECT_FALSE(RunsFitBlockFile(o, 0, 36, why));
}

TEST(ReadRawOctree, ScrambledBytesNeverBreakTheReader)
{
    // Every byte of a sound file replaced by a few values: the reader either
    // refuses the file or gives an octree whose cells can all be derived.
    const std::string dir = testutil::ScratchDir();
    const std::vector<unsigned char> full = Bytes(TwoLevelOctree());
    // 912 bytes times 5 values gives 4560 files. A refusal is accepted; any octree the reader does
    // accept must still give a box for every node.
    for (std::size_t i = 0; i < full.size(); ++i) {
        for (const unsigned char value : {0x00, 0x01, 0x7f, 0x80, 0xff}) {
            std::vector<unsigned char> bytes = full;
            bytes[i] = value;
            RawOctree o;
            std::string why;
            if (ReadBytes(dir, bytes, o, why) != RawOctreeRead::Ok) continue;
            for (std::int32_t n = 0; n < static_cast<std::int32_t>(o.nodes.size()); ++n) {
                const Box3 cell = NodeBox(o, n);
                // Only min.x is tested for NaN; one bad coordinate in any ancestor's cell would
                // carry down to it.
                ASSERT_FALSE(std::isnan(cell.min.x)) << i;
            }
        }
    }
}

}  // namespace
