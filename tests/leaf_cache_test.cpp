// The leaf cache as its owners use it: a leaf's records read from a store on
// a miss, changed ones written back when their entry is taken over.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "shared/leaf_cache.h"

namespace {

// Leaves of the given sizes, leaf l holding 1000 l, 1000 l + 1 ...
struct Owner {
    std::vector<std::vector<int>> store;  //!< what a file would hold
    LeafCache<int> cache;
    int reads = 0, writes = 0;
    bool writeFails = false;

    Owner(const std::vector<std::size_t>& sizes, std::size_t cachedLeaves, std::size_t cachedRecords)
        : store(sizes.size()), cache(cachedLeaves, cachedRecords)
    {
        for (std::size_t l = 0; l < sizes.size(); ++l)
            for (std::size_t k = 0; k < sizes[l]; ++k) store[l].push_back(static_cast<int>(1000 * l + k));
    }

    // The leaf's records; null when the entry it needs cannot be written back.
    std::vector<int>* Get(std::int32_t leaf)
    {
        if (auto* e = cache.Find(leaf)) return &e->data;
        auto* e = cache.Add(leaf, [&](LeafCache<int>::Entry& old) {
            if (!old.dirty) return true;
            if (writeFails) return false;
            store[static_cast<std::size_t>(old.leaf)] = old.data;
            ++writes;
            return true;
        });
        if (!e) return nullptr;
        const std::vector<int>& from = store[static_cast<std::size_t>(leaf)];
        e->data.assign(from.begin(), from.end());
        ++reads;
        return &e->data;
    }

    // Records held, counting the room each entry's array keeps.
    std::size_t Held()
    {
        std::size_t held = 0;
        for (const auto& e : cache.Entries()) held += e->data.capacity();
        return held;
    }

    bool Cached(std::int32_t leaf)
    {
        for (const auto& e : cache.Entries())
            if (e->leaf == leaf) return true;
        return false;
    }
};

std::vector<std::size_t> Sizes(std::size_t leaves, std::size_t records) { return std::vector<std::size_t>(leaves, records); }

TEST(LeafCache, LeavesAskedAgainAreNotReadAgain)
{
    Owner o(Sizes(10, 50), 4, 1 << 20);
    std::vector<int>* first[3];
    o.cache.NextStep();
    for (std::int32_t l = 0; l < 3; ++l) first[l] = o.Get(l);
    for (int step = 0; step < 5; ++step) {
        o.cache.NextStep();
        for (std::int32_t l : {2, 0, 1}) {
            EXPECT_EQ(o.Get(l), first[l]);
            EXPECT_EQ(*o.Get(l), o.store[static_cast<std::size_t>(l)]);
        }
    }
    EXPECT_EQ(o.reads, 3);
    EXPECT_EQ(o.cache.Find(7), nullptr);
}

TEST(LeafCache, TheLeastRecentlyUsedLeafMakesRoom)
{
    Owner o(Sizes(10, 50), 3, 1 << 20);
    for (std::int32_t l : {0, 1, 2, 0, 3, 4}) {
        o.cache.NextStep();
        ASSERT_NE(o.Get(l), nullptr);
        EXPECT_LE(o.cache.Entries().size(), 3u);
    }
    // 1 went for 3 (0 had been used again since), then 2 for 4.
    EXPECT_FALSE(o.Cached(1));
    EXPECT_FALSE(o.Cached(2));
    for (std::int32_t l : {0, 3, 4}) {
        EXPECT_TRUE(o.Cached(l)) << l;
        EXPECT_EQ(*o.Get(l), o.store[static_cast<std::size_t>(l)]) << l;
    }
    EXPECT_EQ(o.reads, 5);
}

// Past the record bound no entry is added, and an entry taken over then
// gives its room back: a leaf larger than the bound is held only while it
// is among the recent ones, after which small leaves fill the room again.
TEST(LeafCache, RecordsStayWithinTheBound)
{
    const std::size_t bound = 250, leaf = 50, large = 400;
    std::vector<std::size_t> sizes = Sizes(40, leaf);
    sizes[0] = sizes[20] = large;
    Owner o(sizes, 32, bound);
    for (std::int32_t l = 0; l < 40; ++l) {
        o.cache.NextStep();
        ASSERT_EQ(*o.Get(l), o.store[static_cast<std::size_t>(l)]);
        EXPECT_LE(o.cache.Entries().size(), bound / leaf) << "after leaf " << l;
        EXPECT_LE(o.Held(), bound + large) << "after leaf " << l;
    }
    EXPECT_EQ(o.cache.Entries().size(), bound / leaf);
    EXPECT_LE(o.Held(), bound + leaf);
}

// Large leaves taking the places of small ones one step after another do not
// pile up: each added one makes the others give their room back as well.
TEST(LeafCache, LargeLeavesInARowStayWithinTheBound)
{
    const std::size_t bound = 500, small = 20, large = 300;
    std::vector<std::size_t> sizes = Sizes(60, small);
    for (std::size_t l = 20; l < 60; ++l) sizes[l] = large;
    Owner o(sizes, 32, bound);
    for (std::int32_t l = 0; l < 60; ++l) {
        o.cache.NextStep();
        ASSERT_EQ(*o.Get(l), o.store[static_cast<std::size_t>(l)]);
        EXPECT_LE(o.Held(), bound + large) << "after leaf " << l;
    }
    ASSERT_EQ(*o.Get(59), o.store[59]);  // the last one is still there
}

// Within one step nothing is taken over, however many leaves it uses: what
// it was given stays valid until the next step.
TEST(LeafCache, OneStepKeepsEveryLeafItUses)
{
    Owner o(Sizes(10, 50), 2, 1 << 20);
    o.cache.NextStep();
    std::vector<std::vector<int>*> got;
    for (std::int32_t l = 0; l < 5; ++l) got.push_back(o.Get(l));
    EXPECT_EQ(o.cache.Entries().size(), 5u);
    for (std::int32_t l = 0; l < 5; ++l) EXPECT_EQ(*got[static_cast<std::size_t>(l)], o.store[static_cast<std::size_t>(l)]) << l;
    o.cache.NextStep();
    ASSERT_NE(o.Get(7), nullptr);
    EXPECT_EQ(o.cache.Entries().size(), 5u) << "a later step takes an old entry over";
}

// A changed leaf is written back before its entry is taken over, and read
// again as changed; a refused write-back keeps the entry and its changes.
TEST(LeafCache, ChangedLeavesSurviveBeingTakenOver)
{
    Owner o(Sizes(10, 50), 2, 1 << 20);
    o.cache.NextStep();
    std::vector<int>* zero = o.Get(0);
    for (int& x : *zero) x = -x - 1;
    const std::vector<int> changed = *zero;
    o.cache.Find(0)->dirty = true;

    o.cache.NextStep();
    o.Get(1);
    o.cache.NextStep();
    o.writeFails = true;
    EXPECT_EQ(o.Get(2), nullptr);
    EXPECT_TRUE(o.Cached(0));
    EXPECT_EQ(o.Get(0), zero) << "still cached, changes and all";
    EXPECT_EQ(o.writes, 0);

    o.writeFails = false;
    o.cache.NextStep();
    ASSERT_NE(o.Get(2), nullptr);  // takes 1 over: 0 was used last step
    o.cache.NextStep();
    ASSERT_NE(o.Get(3), nullptr);  // takes 0 over, writing it back
    EXPECT_FALSE(o.Cached(0));
    EXPECT_EQ(o.writes, 1);
    EXPECT_EQ(o.store[0], changed);
    o.cache.NextStep();
    EXPECT_EQ(*o.Get(0), changed);
    EXPECT_EQ(o.writes, 1) << "a leaf read and not changed is not written";
}

}  // namespace
