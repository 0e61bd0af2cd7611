// Fixtures for the indexer's tests: small raw octrees written by hand the way
// the builder stores triangles, and readers of the indexed octree's files.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "formats/octree/indexed_octree.h"
#include "formats/octree/indexed_octree_file.h"
#include "shared/block_storage.h"
#include "shared/raw_octree.h"
#include "shared/raw_triangle.h"
#include "test_util.h"

namespace fixture {

const std::string Letter = UseConf ? "q" : UseColor ? "c" : "";
const std::string RawExt = "." + Letter + "raw";
const std::string RawOctExt = "." + Letter + "roct";

[[maybe_unused]] inline void FillExtra(PlainRawVertex&, int) {}
[[maybe_unused]] inline void FillExtra(ColorRawVertex& v, int id)
{
    v.red = static_cast<std::uint8_t>(id);
    v.green = static_cast<std::uint8_t>(id * 3);
    v.blue = 7;
    v.alpha = 255;
}
[[maybe_unused]] inline void FillExtra(ConfRawVertex& v, int id) { v.confidence = 0.5f + static_cast<float>(id); }

// A triangle whose vertex k carries the colour or confidence of id + k.
inline RawTriangle Tri(Point3 a, Point3 b, Point3 c, int id = 0)
{
    RawTriangle t{};
    const Point3 p[3] = {a, b, c};
    for (int k = 0; k < 3; ++k) {
        t.v[k].position = p[k];
        FillExtra(t.v[k], id + k);
    }
    return t;
}

inline Box3 MakeBox(float x0, float y0, float z0, float x1, float y1, float z1)
{
    Box3 b;
    b.min = {x0, y0, z0};
    b.max = {x1, y1, z1};
    return b;
}

// A raw octree in the making: Split shapes it, Add stores a triangle in every
// leaf whose cell holds one of its vertices, Write writes both files.
struct RawFixture {
    RawOctree octree;
    std::vector<std::vector<RawTriangle>> stored;  // per node
    std::vector<std::int32_t> reserved;            // run sizes beyond the stored triangles

    explicit RawFixture(const Box3& box)
    {
        octree.box = box;
        octree.nodes.resize(1);
        octree.contents.resize(1);
        stored.resize(1);
        reserved.resize(1);
    }

    // Makes leaf n interior with eight leaf children; returns the first.
    std::int32_t Split(std::int32_t n)
    {
        const std::int32_t first = static_cast<std::int32_t>(octree.nodes.size());
        octree.nodes[n].isLeaf = 0;
        octree.nodes[n].firstChild = first;
        for (int k = 0; k < 8; ++k) {
            OctreeNode child;
            child.parent = n;
            child.level = static_cast<std::uint8_t>(octree.nodes[n].level + 1);
            octree.nodes.push_back(child);
            octree.contents.push_back(NodeContent{});
            stored.emplace_back();
            reserved.push_back(0);
        }
        return first;
    }

    void Add(const RawTriangle& t)
    {
        for (std::size_t n = 0; n < octree.nodes.size(); ++n) {
            if (!octree.nodes[n].isLeaf) continue;
            const Box3 cell = NodeBox(octree, static_cast<std::int32_t>(n));
            if (cell.Contains(t.v[0].position) || cell.Contains(t.v[1].position) || cell.Contains(t.v[2].position))
                stored[n].push_back(t);
        }
    }

    // Stores the triangle in the given leaf only.
    void AddTo(std::int32_t leaf, const RawTriangle& t) { stored[static_cast<std::size_t>(leaf)].push_back(t); }

    void Write(const std::string& dir, const std::string& base = "m")
    {
        BlockStorage s;
        ASSERT_TRUE(s.Open(0, (dir + "/" + base + RawOctExt + "b").c_str()));
        for (std::int32_t n = static_cast<std::int32_t>(octree.nodes.size()) - 1; n >= 0; --n) {
            NodeContent& c = octree.contents[n];
            if (!octree.nodes[n].isLeaf) {
                c.count = 0;
                c.box.MakeEmpty();
                for (int k = 0; k < 8; ++k) {
                    const NodeContent& child = octree.contents[octree.nodes[n].firstChild + k];
                    c.count += child.count;
                    if (!child.box.IsEmpty()) c.box.Extend(child.box.min), c.box.Extend(child.box.max);
                }
                continue;
            }
            const std::vector<RawTriangle>& ts = stored[n];
            c.count = static_cast<std::int32_t>(ts.size());
            const std::int32_t runCount = std::max(c.count, reserved[n]);
            for (const RawTriangle& t : ts)
                for (const RawVertex& v : t.v) c.box.Extend(v.position);
            if (runCount == 0) continue;
            c.ref.SetAddr(s.Alloc(static_cast<std::int32_t>(BlocksFor(runCount, RawTriangleSize)), 0));
            c.ref.count = runCount;
            std::vector<RawTriangle> run = ts;
            run.resize(static_cast<std::size_t>(runCount));
            ASSERT_GT(s.WriteRecords(c.ref.Addr(), run, runCount, 0), 0);
        }
        s.Close(0);
        ASSERT_TRUE(WriteRawOctree(octree, (dir + "/" + base + RawOctExt).c_str()));
    }
};

// The indexed octree file parsed back; fails the test when it is refused.
struct IndexedFile {
    std::size_t bytes = 0;
    Box3 box;
    std::vector<OctreeNode> links;
    std::vector<IndexedNode> nodes;
};

inline IndexedFile ReadIndexed(const std::string& path)
{
    IndexedFile f;
    f.bytes = testutil::ReadFile(path).size();
    IndexedOctree octree;
    std::string why;
    EXPECT_EQ(ReadIndexedOctree(path.c_str(), octree, why), IndexedOctreeRead::Ok) << path << ": " << why;
    f.box = octree.box;
    f.links = std::move(octree.links);
    f.nodes = std::move(octree.nodes);
    return f;
}

// The counted records of a run, straight from the block file's bytes.
template <typename T>
std::vector<T> ReadRun(const std::vector<unsigned char>& file, const BlockRef& ref)
{
    std::vector<T> v(static_cast<std::size_t>(ref.count));
    if (ref.count == 0) return v;
    const std::size_t at = static_cast<std::size_t>(ref.block) * 8192;
    EXPECT_LE(at + v.size() * sizeof(T), file.size());
    if (at + v.size() * sizeof(T) <= file.size()) std::memcpy(v.data(), file.data() + at, v.size() * sizeof(T));
    return v;
}

// Everything one run of Morvane produced.
struct Output {
    testutil::RunResult run;
    IndexedFile octree;
    std::vector<unsigned char> vertexFile, triangleFile;

    std::vector<IndexedVertex> Vertices(std::int32_t n) const { return ReadRun<IndexedVertex>(vertexFile, octree.nodes[n].vertices); }
    std::vector<IndexedTriangle> Triangles(std::int32_t n) const
    {
        return ReadRun<IndexedTriangle>(triangleFile, octree.nodes[n].triangles);
    }
};

inline testutil::RunResult Morvane(const std::string& dir, const std::string& args)
{
    return testutil::Run(dir, std::string(MORVANE_PATH) + " " + args);
}

// The outputs of Morvane's `run` on dir/base.roct read back; the run must
// have succeeded.
inline Output ReadOutput(const std::string& dir, const std::string& base, const testutil::RunResult& run)
{
    Output o;
    o.run = run;
    EXPECT_EQ(o.run.status, 0) << o.run.out;
    if (o.run.status != 0) return o;
    o.octree = ReadIndexed(dir + "/" + base + "." + Letter + "oct");
    o.vertexFile = testutil::ReadFile(dir + "/" + base + "." + Letter + "voct");
    o.triangleFile = testutil::ReadFile(dir + "/" + base + "." + Letter + "toct");
    return o;
}

// Runs Morvane on dir/base.roct and reads its outputs; the run must succeed.
inline Output RunIndexer(const std::string& dir, const std::string& base = "m")
{
    return ReadOutput(dir, base, Morvane(dir, base + RawOctExt));
}

// Standard output with the timing figures replaced by <t>.
inline std::string MaskTimes(const std::string& s)
{
    return std::regex_replace(s, std::regex(" +-?\\d+ msec, [^\\n]* tri/sec"), " <t>");
}

inline bool SamePosition(const Point3& a, const Point3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

}  // namespace fixture
