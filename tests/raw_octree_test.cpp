/*
 * Checks how the raw octree derives a node's box and how it lays out a file. A node's box is found
 * by halving its parent's box into octants down the tree. The file layout is checked byte by byte
 * for a one-node octree, including the defaults a fresh node carries, and a write into a missing
 * folder must fail.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "shared/raw_octree.h"
#include "test_util.h"

namespace {

TEST(RawOctree, NodeBoxFollowsOctants)
{
    RawOctree o;
    o.box.min = {0, 0, 0};
    o.box.max = {8, 8, 8};
    o.nodes.resize(17);
    o.nodes[0].isLeaf = 0;
    o.nodes[0].firstChild = 1;
    for (int k = 1; k <= 8; ++k) o.nodes[k].parent = 0, o.nodes[k].level = 1;
    o.nodes[6].isLeaf = 0;
    o.nodes[6].firstChild = 9;
    for (int k = 9; k <= 16; ++k) o.nodes[k].parent = 6, o.nodes[k].level = 2;

    const Box3 root = NodeBox(o, 0);
    EXPECT_EQ(root.max.x, 8.0f);
    // The root's children, nodes 1..8, take octants 0..7 in order, byte for byte as OctantBox
    // gives them.
    for (int k = 0; k < 8; ++k) {
        const Box3 b = NodeBox(o, 1 + k), e = o.box.OctantBox(k);
        EXPECT_EQ(std::memcmp(&b, &e, sizeof b), 0) << k;
    }
    // Node 6 is octant 5 (x and z upper); its child 9 + 3 is octant 3 (y and z upper).
    const Box3 b = NodeBox(o, 12);
    // So octant bit 4 selects upper x, 2 upper y and 1 upper z: halving node 6's box (x 4..8, y
    // 0..4, z 4..8) by octant 3 gives x 4..6, y 2..4, z 6..8.
    EXPECT_EQ(b.min.x, 4.0f);
    EXPECT_EQ(b.max.x, 6.0f);
    EXPECT_EQ(b.min.y, 2.0f);
    EXPECT_EQ(b.max.y, 4.0f);
    EXPECT_EQ(b.min.z, 6.0f);
    EXPECT_EQ(b.max.z, 8.0f);
}

TEST(RawOctree, FileLayout)
{
    const std::string dir = testutil::ScratchDir();
    RawOctree o;
    o.box.min = {-1, -2, -3};
    o.box.max = {1, 2, 3};
    o.nodes.resize(1);
    o.contents.resize(1);
    o.nodes[0].padding[0] = 0;
    o.contents[0].ref = {0, 4, 9};
    o.contents[0].count = 8;
    o.contents[0].box.Extend({0.5f, 0.5f, 0.5f});
    const std::string path = dir + "/o.roct";
    ASSERT_TRUE(WriteRawOctree(o, path.c_str()));
    const auto bytes = testutil::ReadFile(path);
    // 28 bytes of header, 12 for the node and 40 for its content.
    ASSERT_EQ(bytes.size(), 80u);
    std::int32_t v[20];
    // Read as 20 int32 values, so v[k] holds bytes 4k..4k+3: v[7] at byte 28 is the node's parent,
    // v[8] its first child, and v[16..19] at byte 64 the run's three values and the count.
    std::memcpy(v, bytes.data(), 80);
    EXPECT_EQ(v[0], 1);
    float f;
    // Bytes 4..27 hold min then max, each as x, y, z, so byte 12 is min.z.
    std::memcpy(&f, bytes.data() + 12, 4);
    EXPECT_EQ(f, -3.0f);
    // Only padding was set, so parent -1, first child -1, level 0 and isLeaf 1 are the values a
    // node is constructed with.
    EXPECT_EQ(v[7], -1) << "root's parent";
    EXPECT_EQ(v[8], -1) << "leaf has no first child";
    EXPECT_EQ(bytes[36], 0) << "level";
    EXPECT_EQ(bytes[37], 1) << "isLeaf";
    EXPECT_EQ(bytes[38], 0) << "padding is zero";
    EXPECT_EQ(bytes[39], 0);
    // Extending the default box by one point makes its min that point, so 0.5 at byte 40 shows the
    // content's 24-byte box comes before its run.
    std::memcpy(&f, bytes.data() + 40, 4);
    EXPECT_EQ(f, 0.5f) << "content box first";
    EXPECT_EQ(v[16], 0);
    EXPECT_EQ(v[17], 4);
    EXPECT_EQ(v[18], 9);
    EXPECT_EQ(v[19], 8);
    EXPECT_FALSE(WriteRawOctree(o, (dir + "/missing/o.roct").c_str()));
}

}  // namespace
