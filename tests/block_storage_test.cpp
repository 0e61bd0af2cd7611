/*
 * Checks BlockStorage against exact expectations: block numbering and freeing in each of the eight
 * file slots, null addresses, refusal of runs that do not fit, BlocksFor rounding into 8192-byte
 * blocks, record round trips with zero padding, and the byte layout that SaveMap writes.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <vector>

#include "shared/block_storage.h"
#include "test_util.h"

namespace {

struct Rec36 {
    unsigned char bytes[36];
};

TEST(BlockStorage, AllocationSequenceAndFree)
{
    BlockStorage s;
    EXPECT_EQ(s.AllocatedBlocks({0, 0}), 0);
    // Each slot numbers its blocks on its own, so the first run in every slot starts at block 0.
    for (int slot = 0; slot < 8; ++slot) EXPECT_EQ(s.Alloc(5, slot).block, 0) << "every slot starts at block 0";

    BlockStorage t;
    const BlockAddr a = t.Alloc(3, 2), b = t.Alloc(1, 2), c = t.Alloc(2, 2);
    EXPECT_EQ(a.block, 0);
    EXPECT_EQ(b.block, 3);
    EXPECT_EQ(c.block, 4);
    EXPECT_EQ(a.file, 2);
    EXPECT_EQ(t.AllocatedBlocks(a), 3);
    EXPECT_EQ(t.AllocatedBlocks(c), 2);
    t.Free(b);
    EXPECT_EQ(t.AllocatedBlocks(b), 0);
    // a took blocks 0..2, b took 3 and c took 4..5, so the next run starts at 6 even though 3 was
    // freed.
    EXPECT_EQ(t.Alloc(1, 2).block, 6) << "freed blocks are never handed out again";
    t.Free({2, 99});  // unknown: no effect
    EXPECT_EQ(t.AllocatedBlocks(a), 3);
}

TEST(BlockStorage, NullAddresses)
{
    BlockStorage s;
    s.Alloc(1, 0);
    EXPECT_EQ(s.AllocatedBlocks({-1, 0}), 0);
    EXPECT_EQ(s.AllocatedBlocks({0, -1}), 0);
    EXPECT_EQ(s.AllocatedBlocks({0, 0}), 1);
    EXPECT_TRUE((BlockAddr{-1, 5}).IsNull());
    EXPECT_TRUE((BlockAddr{0, -1}).IsNull());
    EXPECT_FALSE((BlockAddr{0, 0}).IsNull());

    BlockRef ref{0, 0, 7};
    ref.Release(s);
    EXPECT_TRUE(ref.IsNull());
    EXPECT_EQ(ref.count, 0);
    EXPECT_EQ(s.AllocatedBlocks({0, 0}), 0);
}

TEST(BlockStorage, CapacityRefusal)
{
    BlockStorage s;
    // A run is only cut from a free run strictly longer than the request, so the whole file cannot
    // be taken at once, and the single block left after capacity - 1 cannot be taken either.
    EXPECT_TRUE(s.Alloc(BlockStorage::BlockFileCapacity, 0).IsNull()) << "the only run must be strictly longer";
    EXPECT_TRUE(s.Alloc(BlockStorage::BlockFileCapacity + 1, 0).IsNull());
    EXPECT_EQ(s.Alloc(BlockStorage::BlockFileCapacity - 1, 0).block, 0);
    EXPECT_TRUE(s.Alloc(1, 0).IsNull()) << "one block left is not strictly longer than one";
}

TEST(BlockStorage, BlockRounding)
{
    // Rounds up to whole 8192-byte blocks, with at least one block: 227 * 36 = 8172 fits in one
    // block, 228 * 36 = 8208 needs two, and 32768 * 36 / 8192 = 144.
    EXPECT_EQ(BlocksFor(0, 36), 1);
    EXPECT_EQ(BlocksFor(227, 36), 1);
    EXPECT_EQ(BlocksFor(228, 36), 2);
    EXPECT_EQ(BlocksFor(2048, 36), 9);
    EXPECT_EQ(BlocksFor(32768, 36), 144);
    EXPECT_EQ(BlocksFor(32768, 48), 192);
}

TEST(BlockStorage, RecordsRoundTripWithZeroTail)
{
    const std::string dir = testutil::ScratchDir();
    const std::string path = dir + "/blocks";
    BlockStorage s;
    ASSERT_TRUE(s.Open(0, path.c_str()));
    std::vector<Rec36> v(228);
    for (std::size_t i = 0; i < v.size(); ++i) std::memset(v[i].bytes, static_cast<int>(i % 251) + 1, 36);
    const BlockAddr a = s.Alloc(static_cast<std::int32_t>(BlocksFor(228, 36)), 0);
    EXPECT_EQ(s.WriteRecords(a, v, 228, 0), 2 * 8192);
    const BlockAddr b = s.Alloc(1, 0);
    EXPECT_EQ(s.WriteRecords(b, v, 0, 0), 8192) << "0 records still take one block";
    s.Close(0);

    const std::vector<unsigned char> file = testutil::ReadFile(path);
    ASSERT_EQ(file.size(), 3u * 8192);
    // Every byte after the 8208 record bytes is zero, including the whole block written with no
    // records.
    for (std::size_t i = 228 * 36; i < 3 * 8192; ++i) ASSERT_EQ(file[i], 0) << "byte " << i;

    BlockStorage r;
    ASSERT_TRUE(r.Open(0, path.c_str()));
    std::vector<Rec36> back(10);
    EXPECT_TRUE(r.ReadRecords(a, back, 228, 0));
    EXPECT_EQ(back.size(), 10u) << "the vector keeps its size";
    for (std::size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i].bytes[0], v[i].bytes[0]);
    std::vector<Rec36> all(228);
    EXPECT_TRUE(r.ReadRecords(a, all, 228, 0));
    EXPECT_EQ(std::memcmp(all.data(), v.data(), 228 * 36), 0);
    std::vector<Rec36> past(300);
    // Block 2 is the file's last block, and 300 records need two blocks.
    EXPECT_FALSE(r.ReadRecords(BlockAddr{0, 2}, past, 300, 0)) << "a run past the end of the file is a short read";
    r.Close(0);
}

TEST(BlockStorage, OpenKeepsExistingFile)
{
    const std::string dir = testutil::ScratchDir();
    const std::string path = dir + "/existing";
    const std::vector<unsigned char> old(3 * 8192, 7);
    testutil::WriteFile(path, old.data(), old.size());
    BlockStorage s;
    ASSERT_TRUE(s.Open(0, path.c_str()));
    std::vector<unsigned char> block(8192, 9);
    EXPECT_EQ(s.WriteBlocks(s.Alloc(1, 0), block.data(), 1), 8192);
    s.Close(0);
    const std::vector<unsigned char> now = testutil::ReadFile(path);
    ASSERT_EQ(now.size(), 3u * 8192) << "no truncation";
    EXPECT_EQ(now[0], 9);
    EXPECT_EQ(now[8192], 7);

    BlockStorage t;
    EXPECT_FALSE(t.Open(1, (dir + "/missing-dir/file").c_str()));
    EXPECT_EQ(t.WriteBlocks({1, 0}, block.data(), 1), -1) << "writes on a slot that failed to open fail";
}

TEST(BlockStorage, SaveMapStoresNamesRelativeToTheMap)
{
    const std::string dir = testutil::ScratchDir();
    const std::string out = dir + "/out";
    std::filesystem::create_directories(out);
    BlockStorage s;
    ASSERT_TRUE(s.Open(0, (out + "/mesh.voct").c_str()));
    ASSERT_TRUE(s.Open(1, (out + "/mesh.toct").c_str()));
    s.Alloc(3, 0);
    s.Alloc(2, 0);
    s.Alloc(1, 1);
    ASSERT_TRUE(s.SaveMap((out + "/mesh.bm").c_str()));

    std::vector<unsigned char> expected;
    auto put = [&](std::int32_t v) {
        const auto* p = reinterpret_cast<const unsigned char*>(&v);
        expected.insert(expected.end(), p, p + 4);
    };
    auto name = [&](const char* n) {
        put(static_cast<std::int32_t>(std::strlen(n)));
        expected.insert(expected.end(), n, n + std::strlen(n) + 1);
    };
    // Eight slots. Each opened slot holds its name length, the name with its NUL, the used runs as
    // a count and then start/length pairs, and the free runs in the same form. Each unopened slot
    // is a single zero.
    put(8);
    name("mesh.voct");
    put(2), put(0), put(3), put(3), put(2);
    put(1), put(5), put(BlockStorage::BlockFileCapacity - 5);
    name("mesh.toct");
    put(1), put(0), put(1);
    put(1), put(1), put(BlockStorage::BlockFileCapacity - 1);
    for (int slot = 2; slot < 8; ++slot) put(0);
    EXPECT_EQ(testutil::ReadFile(out + "/mesh.bm"), expected);

    // A backslash ends the directory part too.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    BlockStorage w;
    w.Open(0, "sub\\m.voct");
    ASSERT_TRUE(w.SaveMap("sub\\m.bm"));
    // On POSIX the backslash is an ordinary character, so the map is one file in dir whose name
    // contains a backslash. The name stored inside it is "m.voct", of length 6.
    const auto map = testutil::ReadFile(dir + "/sub\\m.bm");
    std::int32_t len0;
    std::memcpy(&len0, map.data() + 4, 4);
    EXPECT_EQ(len0, 6);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(map.data()) + 8), "m.voct");
    // Fails when the map's directory does not exist.
    EXPECT_FALSE(w.SaveMap("no-such-dir/x.bm"));
    s.Close(0);
    s.Close(1);
    w.Close(0);
}

}  // namespace
