/*
 * Tests the raw triangle file: a 28-byte header of a count and a box, then fixed-size records of
 * 36 bytes (three positions) or 48 (three positions, each followed by four colour bytes). The
 * writer is driven in the order Create, any number of Append calls, then Finish with the count and
 * box that go into the header. The reader opens a file, exposes its header and reads whole
 * records. Empty files, short files and a failed Create are covered too.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "shared/raw_triangle.h"
#include "shared/raw_triangle_file.h"
#include "test_util.h"

namespace {

using Plain = RawTriangleOf<PlainRawVertex>;
using Color = RawTriangleOf<ColorRawVertex>;

Plain MakePlain(float base)
{
    // Nine consecutive values from base, so for triangle i the third vertex's z is i + 8.
    return Plain{{{{base, base + 1, base + 2}}, {{base + 3, base + 4, base + 5}}, {{base + 6, base + 7, base + 8}}}};
}

TEST(RawTriangleFile, ProvisionalThenFinalHeader)
{
    const std::string dir = testutil::ScratchDir();
    const std::string path = dir + "/mesh.raw";
    RawTriangleWriter w;
    ASSERT_TRUE(w.Create(path.c_str()));
    for (int i = 0; i < 5; ++i) {
        const Plain t = MakePlain(static_cast<float>(i));
        ASSERT_TRUE(w.Append(&t, sizeof t));
    }
    Box3 box;
    box.Extend({0, 1, 2});
    box.Extend({12, 13, 14});
    ASSERT_TRUE(w.Finish(5, box));

    const auto bytes = testutil::ReadFile(path);
    // Finish fills the header in place instead of adding one: 28 + 36 × 5 = 208 bytes.
    ASSERT_EQ(bytes.size(), 28u + 36u * 5);
    RawTriangleReader r;
    ASSERT_EQ(r.Open(path.c_str()), RawOpenResult::Ok);
    EXPECT_EQ(r.Header().count, 5);
    EXPECT_EQ(r.Header().box.max.z, 14.0f);
    std::vector<Plain> back(5);
    EXPECT_EQ(r.Read(back.data(), 5, sizeof(Plain)), 5);
    // Triangle 4's third vertex has z = 4 + 8 = 12.
    EXPECT_EQ(back[4].v[2].position.z, 12.0f);
    EXPECT_EQ(r.Read(back.data(), 1, sizeof(Plain)), 0) << "nothing after the last record";
}

TEST(RawTriangleFile, EmptyRunLeavesHeaderOnly)
{
    const std::string dir = testutil::ScratchDir();
    const std::string path = dir + "/mesh.craw";
    RawTriangleWriter w;
    ASSERT_TRUE(w.Create(path.c_str()));
    ASSERT_TRUE(w.Finish(0, Box3{}));
    const auto bytes = testutil::ReadFile(path);
    ASSERT_EQ(bytes.size(), 28u);
    RawFileHeader h;
    std::memcpy(&h, bytes.data(), 28);
    EXPECT_EQ(h.count, 0);
    // A default Box3 has min.x 1 and max.x -1, and Finish stores it as given.
    EXPECT_EQ(h.box.min.x, 1.0f);
    EXPECT_EQ(h.box.max.x, -1.0f);
}

TEST(RawTriangleFile, ColourRecordsAre48Bytes)
{
    const std::string dir = testutil::ScratchDir();
    const std::string path = dir + "/mesh.craw";
    RawTriangleWriter w;
    ASSERT_TRUE(w.Create(path.c_str()));
    const Color t{{{{1, 2, 3}, 10, 20, 30, 255}, {{4, 5, 6}, 40, 50, 60, 255}, {{7, 8, 9}, 70, 80, 90, 255}}};
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.Append(&t, sizeof t));
    ASSERT_TRUE(w.Finish(3, Box3{}));
    const auto bytes = testutil::ReadFile(path);
    ASSERT_EQ(bytes.size(), 28u + 48u * 3);
    // The red byte follows the 12-byte position of the first vertex; byte 15 is its fourth colour
    // byte.
    EXPECT_EQ(bytes[28 + 12], 10);
    EXPECT_EQ(bytes[28 + 15], 255);
}

TEST(RawTriangleFile, ShortFilesAreReported)
{
    const std::string dir = testutil::ScratchDir();
    const Plain t = MakePlain(1);
    // Room for the header and two records, 100 bytes; the header's box stays zero.
    std::vector<unsigned char> file(28 + 36 * 2);
    const std::int32_t count = 3;  // one more than the file holds
    std::memcpy(file.data(), &count, 4);
    std::memcpy(file.data() + 28, &t, 36);
    std::memcpy(file.data() + 64, &t, 36);
    // Lengths 0 and 27 cut into the header, 28 leaves no record, 78 holds one whole record and
    // part of another, and 100 holds both.
    for (std::size_t length : {std::size_t{0}, std::size_t{27}, std::size_t{28}, std::size_t{28 + 50}, file.size()}) {
        const std::string path = dir + "/short.raw";
        testutil::WriteFile(path, file.data(), length);
        RawTriangleReader r;
        const RawOpenResult opened = r.Open(path.c_str());
        if (length < 28) {
            EXPECT_EQ(opened, RawOpenResult::BadHeader) << length;
            continue;
        }
        ASSERT_EQ(opened, RawOpenResult::Ok);
        std::vector<Plain> back(3);
        // Read stops at the last whole record in the file, not at the header's count. So (78 − 28)
        // / 36 = 1 and (100 − 28) / 36 = 2, though 3 were asked for and promised.
        EXPECT_EQ(r.Read(back.data(), 3, 36), static_cast<std::int32_t>((length - 28) / 36)) << length;
    }
    RawTriangleReader missing;
    EXPECT_EQ(missing.Open((dir + "/none.raw").c_str()), RawOpenResult::CannotOpen);
}

TEST(RawTriangleFile, CreateFailureIsReported)
{
    RawTriangleWriter w;
    EXPECT_FALSE(w.Create("/nonexistent-dir/mesh.raw"));
    const Plain t = MakePlain(0);
    // After a failed Create, the writer refuses Append and Finish as well.
    EXPECT_FALSE(w.Append(&t, sizeof t));
    EXPECT_FALSE(w.Finish(1, Box3{}));
}

}  // namespace
