// octprobe on plain-record octrees that Brantle and Morvane built: a table
// of corrupted files that `check` must catch, truncated and scrambled files
// that it must survive, and the command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "formats/octree/indexed_check.h"
#include "formats/octree/indexed_octree.h"
#include "formats/octree/indexed_octree_file.h"
#include "probe/ply_export.h"
#include "probe/raw_check.h"
#include "octree_build.h"
#include "probe_fixture.h"
#include "shared/raw_octree.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

// m.roct and m.oct with their files, built once per size, copied into the
// test's scratch folder `dir`; false, with why, when they could not be built.
bool Copy(int triangles, std::string& dir, std::string& why)
{
    // Keyed by triangle count; `built[triangles]` creates an empty entry on first use, and that
    // same entry is handed to BuildOnce on every later call for the size.
    static std::map<int, octree_build::Shared> built;
    const std::string count = std::to_string(triangles);
    const octree_build::Shared& made = octree_build::BuildOnce(built[triangles], std::string(TEST_WORK_DIR) + "/built" + count,
                                                               {.meshgen = "--triangles " + count, .name = "m"});
    // The comma expression stores the build's reason in `why` and then returns false.
    if (!made.ok) return why = made.why, false;
    // All six files are taken from the folder that holds the built octree.
    const std::string from = fs::path(made.built.octree).parent_path();
    // Tests corrupt only these copies, so the shared build stays intact for later calls.
    dir = testutil::ScratchDir();
    for (const char* name : {"m.roct", "m.roctb", "m.oct", "m.voct", "m.toct", "m.bm"})
        fs::copy_file(from + "/" + name, dir + "/" + name);
    return true;
}

// The file kind decides which checker runs. A failed classification is recorded as a test failure,
// but the checks still run on whatever `files` holds.
Findings Check(const std::string& path)
{
    OctreeFiles files;
    EXPECT_TRUE(ClassifyOctreeFile(path.c_str(), files));
    Findings findings(1000);
    if (files.kind == OctreeKind::Raw) CheckRawOctreeFiles(files, findings);
    else CheckIndexedOctreeFiles(files, findings);
    return findings;
}

// Joins the kept findings' messages, one indented line each, for use in failure messages.
std::string Describe(const Findings& f)
{
    std::string s;
    for (const Finding& x : f.Kept()) s += "  " + x.what + "\n";
    return s;
}

// A failed read is recorded as a test failure together with the reader's reason, and `raw` is
// returned as the reader left it.
RawOctree ReadRaw(const std::string& dir)
{
    RawOctree raw;
    std::string why;
    EXPECT_EQ(ReadRawOctree((dir + "/m.roct").c_str(), raw, why), RawOctreeRead::Ok) << why;
    return raw;
}

IndexedOctree ReadIndexed(const std::string& dir)
{
    IndexedOctree o;
    std::string why;
    EXPECT_EQ(ReadIndexedOctree((dir + "/m.oct").c_str(), o, why), IndexedOctreeRead::Ok) << why;
    return o;
}

// The first two leaves (in node order) that hold triangles.
std::pair<std::int32_t, std::int32_t> TwoRawLeaves(const RawOctree& raw)
{
    // Scans nodes in index order and stops once two leaves with triangles are found. `at` throws
    // std::out_of_range if the tree has fewer than two such leaves.
    std::vector<std::int32_t> l;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(raw.nodes.size()) && l.size() < 2; ++i)
        if (raw.nodes[i].isLeaf && raw.contents[i].count > 0) l.push_back(i);
    return {l.at(0), l.at(1)};
}

// Besides holding vertices, each leaf must hold at least two triangles. The "repeated triangle"
// case overwrites triangle 1, and the other cases read vertex 0.
std::pair<std::int32_t, std::int32_t> TwoIndexedLeaves(const IndexedOctree& o)
{
    std::vector<std::int32_t> l;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(o.links.size()) && l.size() < 2; ++i)
        if (o.IsLeaf(i) && o.nodes[i].vertices.count > 0 && o.nodes[i].triangles.count > 1) l.push_back(i);
    return {l.at(0), l.at(1)};
}

// Rewrites the whole file with `bytes` bytes replaced at `offset`.
void Patch(const std::string& path, std::int64_t offset, const void* data, std::size_t bytes)
{
    std::vector<unsigned char> b = testutil::ReadFile(path);
    // For example, in a 100-byte file an offset of 96 with 4 bytes passes (100 ≤ 100), but 5 bytes
    // fails. A failed ASSERT returns only from Patch, so the file is left unchanged.
    ASSERT_LE(offset + static_cast<std::int64_t>(bytes), static_cast<std::int64_t>(b.size()));
    std::memcpy(b.data() + offset, data, bytes);
    testutil::WriteFile(path, b.data(), b.size());
}

// Record `index` of the run at `block` of a block file's bytes.
template <typename T>
T Record(const std::vector<unsigned char>& b, std::int32_t block, std::int64_t index)
{
    T t;
    // The byte offset is block × 8192 plus index × sizeof(T). For a 12-byte T, block 2 and index 3
    // give 16384 + 36 = 16420. Callers must name a record that lies inside `b`.
    std::memcpy(&t, b.data() + static_cast<std::int64_t>(block) * 8192 + index * static_cast<std::int64_t>(sizeof(T)), sizeof(T));
    return t;
}

template <typename T>
void PutRecord(const std::string& path, std::int32_t block, std::int64_t index, const T& t)
{
    // Uses the same offset as Record but writes through Patch, so a record that would run past the
    // end of the file is refused.
    Patch(path, static_cast<std::int64_t>(block) * 8192 + index * static_cast<std::int64_t>(sizeof(T)), &t, sizeof(T));
}

// Only m.roct is rewritten and the block file is left as it was. Edits to runs therefore make the
// tree disagree with m.roctb.
void EditRaw(const std::string& dir, const std::function<void(RawOctree&)>& edit)
{
    RawOctree raw = ReadRaw(dir);
    edit(raw);
    ASSERT_TRUE(WriteRawOctree(raw, (dir + "/m.roct").c_str()));
}

void EditIndexed(const std::string& dir, const std::function<void(IndexedOctree&)>& edit)
{
    IndexedOctree o = ReadIndexed(dir);
    edit(o);
    ASSERT_TRUE(WriteIndexedOctree(o, (dir + "/m.oct").c_str()));
}

// For both meshes, the check must report nothing for either the raw file or the indexed file.
TEST(ProbeCheck, PipelineOutputIsSound)
{
    // A mesh with leaves on two levels, and the empty mesh, whose block map
    // has empty run tables.
    for (int triangles : {300000, 0}) {
        std::string dir, why;
        ASSERT_TRUE(Copy(triangles, dir, why)) << why;
        for (const char* name : {"/m.roct", "/m.oct"}) {
            const Findings f = Check(dir + name);
            EXPECT_TRUE(f.Sound()) << triangles << name << "\n" << Describe(f);
        }
        if (triangles > 0) {
            // A root and its eight children make nine links. More than nine therefore means at
            // least one child was split again.
            EXPECT_GT(ReadIndexed(dir).links.size(), 9u) << "the fixture needs leaves on two levels";
        }
    }
}

// Each case starts from a fresh copy, breaks one rule, and passes only if some kept finding
// contains its expected text.
TEST(ProbeCheck, EveryCorruptionIsFound)
{
    struct Case {
        const char* name;
        const char* file;
        std::function<void(const std::string&)> corrupt;
        const char* expected;  // part of one finding
    };
    const std::vector<Case> cases = {
        {"raw: bad child link", "m.roct",
         [](const std::string& d) { EditRaw(d, [](RawOctree& r) { r.nodes[0].firstChild = static_cast<std::int32_t>(r.nodes.size()); }); },
         "node 0 has first child"},
        {"raw: count above its run", "m.roct",
         [](const std::string& d) {
             // The leaf's stored count is set one above what its run holds. Ancestors are then
             // raised by one while walking parent links to the negative parent above the root, so
             // only the run limit is broken.
             EditRaw(d, [](RawOctree& r) {
                 std::int32_t n = TwoRawLeaves(r).first;
                 r.contents[n].count = r.contents[n].ref.count + 1;
                 for (n = r.nodes[n].parent; n >= 0; n = r.nodes[n].parent) r.contents[n].count += 1;  // sums stay right
             });
         },
         "stores"},
        {"raw: overlapping run", "m.roct",
         [](const std::string& d) {
             // Leaf b's run is made to start at the same block as leaf a's.
             EditRaw(d, [](RawOctree& r) {
                 const auto [a, b] = TwoRawLeaves(r);
                 r.contents[b].ref.block = r.contents[a].ref.block;
             });
         },
         "overlap"},
        {"raw: triangle stored in the wrong leaf", "m.roct",
         [](const std::string& d) {
             // A triangle of leaf b with no vertex in leaf a's cell is copied over a's first
             // triangle.
             const RawOctree r = ReadRaw(d);
             const auto [a, b] = TwoRawLeaves(r);
             const Box3 cell = NodeBox(r, a);
             const std::vector<unsigned char> file = testutil::ReadFile(d + "/m.roctb");
             for (std::int32_t k = 0; k < r.contents[b].count; ++k) {
                 const RawTriangle t = Record<RawTriangle>(file, r.contents[b].ref.block, k);
                 // Triangles that touch a's cell are skipped, because a could rightly store them.
                 if (cell.Contains(t.v[0].position) || cell.Contains(t.v[1].position) || cell.Contains(t.v[2].position)) continue;
                 PutRecord(d + "/m.roctb", r.contents[a].ref.block, 0, t);
                 return;
             }
             // FAIL returns only from this lambda; the check then runs on the unchanged files.
             FAIL() << "no triangle of leaf " << b << " away from leaf " << a;
         },
         "has no vertex in the leaf's cell"},
        {"raw: crossing triangle missing from a leaf", "m.roct",
         [](const std::string& d) {
             // Overwrite a triangle of leaf b that reaches into another leaf
             // with one of b's triangles that does not.
             const RawOctree r = ReadRaw(d);
             const std::int32_t b = TwoRawLeaves(r).first;
             const std::vector<unsigned char> file = testutil::ReadFile(d + "/m.roctb");
             const Box3 cell = NodeBox(r, b);
             // Both indices end up as the last matching triangle of the leaf's run.
             std::int32_t crossing = -1, inside = -1;
             for (std::int32_t k = 0; k < r.contents[b].count; ++k) {
                 const RawTriangle t = Record<RawTriangle>(file, r.contents[b].ref.block, k);
                 const bool all = cell.Contains(t.v[0].position) && cell.Contains(t.v[1].position) && cell.Contains(t.v[2].position);
                 (all ? inside : crossing) = k;
             }
             // The leaf needs at least one triangle reaching outside its cell and one lying wholly
             // inside it.
             ASSERT_TRUE(crossing >= 0 && inside >= 0);
             // The crossing triangle is replaced by a copy of an inside one. The other leaves that
             // the crossing triangle reaches keep it, while b no longer does.
             PutRecord(d + "/m.roctb", r.contents[b].ref.block, crossing, Record<RawTriangle>(file, r.contents[b].ref.block, inside));
         },
         "which does not store it"},
        {"raw: truncated block file", "m.roct",
         [](const std::string& d) { fs::resize_file(d + "/m.roctb", fs::file_size(d + "/m.roctb") / 2); }, "past the end of the block file"},
        {"indexed: bad child link", "m.oct",
         [](const std::string& d) {
             // Setting the link to `size` puts it one past the last valid node index.
             EditIndexed(d, [](IndexedOctree& o) { o.links[0].firstChild = static_cast<std::int32_t>(o.links.size()); });
         },
         "node 0 has first child"},
        {"indexed: count above its run", "m.oct",
         [](const std::string& d) {
             EditIndexed(d, [](IndexedOctree& o) {
                 std::int32_t n = TwoIndexedLeaves(o).first;
                 // Unlike the raw case, the walk starts at the leaf itself, because the leaf's own
                 // subtree total must also rise by 1000.
                 o.nodes[n].triangles.count += 1000;
                 for (; n >= 0; n = o.links[n].parent) o.nodes[n].subtreeTriangles += 1000;  // totals stay right
             });
         },
         "blocks, more than the"},
        {"indexed: vertex stored in the wrong leaf", "m.oct",
         [](const std::string& d) {
             const IndexedOctree o = ReadIndexed(d);
             const auto [a, b] = TwoIndexedLeaves(o);
             const std::vector<unsigned char> file = testutil::ReadFile(d + "/m.voct");
             // Vertex 0 of leaf a is given the position of vertex 0 of leaf b, a different leaf,
             // while its other fields are kept.
             PlainIndexedVertex v = Record<PlainIndexedVertex>(file, o.nodes[a].vertices.block, 0);
             v.position = Record<PlainIndexedVertex>(file, o.nodes[b].vertices.block, 0).position;
             PutRecord(d + "/m.voct", o.nodes[a].vertices.block, 0, v);
         },
         "lies outside the leaf's cell"},
        {"indexed: triangle number pointing nowhere", "m.oct",
         [](const std::string& d) {
             const IndexedOctree o = ReadIndexed(d);
             const IndexedNode& a = o.nodes[TwoIndexedLeaves(o).first];
             // This ensures the last index in the range is past the stored vertices. For example,
             // with a range of 100 to 110 and 5 vertices, 105 < 109, and index 109 maps to slot 9
             // of a five-vertex run.
             ASSERT_LT(a.rangeBegin + a.vertices.count, a.rangeEnd - 1);
             IndexedTriangle t = Record<IndexedTriangle>(testutil::ReadFile(d + "/m.toct"), a.triangles.block, 0);
             t.v[1] = a.rangeEnd - 1;  // inside the leaf's range, past its vertices
             PutRecord(d + "/m.toct", a.triangles.block, 0, t);
         },
         "names no stored vertex"},
        {"indexed: overlapping run", "m.oct",
         [](const std::string& d) {
             EditIndexed(d, [](IndexedOctree& o) {
                 const auto [a, b] = TwoIndexedLeaves(o);
                 o.nodes[b].vertices.block = o.nodes[a].vertices.block;
             });
         },
         "overlap"},
        {"indexed: repeated triangle", "m.oct",
         [](const std::string& d) {
             const IndexedOctree o = ReadIndexed(d);
             const IndexedNode& a = o.nodes[TwoIndexedLeaves(o).first];
             IndexedTriangle t = Record<IndexedTriangle>(testutil::ReadFile(d + "/m.toct"), a.triangles.block, 0);
             // The copy keeps triangle 0's vertex set but in a different order. The check must
             // treat it as a repeat even though the order differs.
             std::swap(t.v[0], t.v[2]);
             PutRecord(d + "/m.toct", a.triangles.block, 1, t);
         },
         "has the vertices of triangle 0"},
        {"indexed: user missing from the sharer slots", "m.oct",
         [](const std::string& d) {
             // A vertex that a kept triangle of another leaf names.
             const IndexedOctree o = ReadIndexed(d);
             // Finds the first triangle that names a vertex outside its own leaf's range. The
             // owning leaf's copy of that vertex is then rewritten so its sharer slots no longer
             // name the user.
             const std::vector<unsigned char> vertices = testutil::ReadFile(d + "/m.voct"), triangles = testutil::ReadFile(d + "/m.toct");
             for (std::size_t l = 0; l < o.links.size(); ++l) {
                 const IndexedNode& n = o.nodes[l];
                 // The leaf test sits in the loop condition, so inner nodes run no iterations.
                 for (std::int32_t k = 0; o.IsLeaf(static_cast<std::int32_t>(l)) && k < n.triangles.count; ++k)
                     for (const std::int32_t x : Record<IndexedTriangle>(triangles, n.triangles.block, k).v) {
                         // A leaf's own vertices need no sharer entry, so they are skipped.
                         if (x >= n.rangeBegin && x < n.rangeEnd) continue;
                         for (std::size_t w = 0; w < o.links.size(); ++w) {
                             const IndexedNode& owner = o.nodes[w];
                             // The owner is the leaf whose range holds `x`; its record sits at `x
                             // - rangeBegin` within its run.
                             if (!o.IsLeaf(static_cast<std::int32_t>(w)) || x < owner.rangeBegin || x >= owner.rangeEnd) continue;
                             PlainIndexedVertex v = Record<PlainIndexedVertex>(vertices, owner.vertices.block, x - owner.rangeBegin);
                             std::memset(v.sharers, 255, sizeof v.sharers);
                             PutRecord(d + "/m.voct", owner.vertices.block, x - owner.rangeBegin, v);
                             // Only the first such vertex is changed.
                             return;
                         }
                     }
             }
             FAIL() << "no triangle names another leaf's vertex";
         },
         "does not name it in its sharer slots"},
        {"indexed: truncated vertex file", "m.oct",
         [](const std::string& d) { fs::resize_file(d + "/m.voct", fs::file_size(d + "/m.voct") / 2); }, "past the end of the vertex file"},
        {"indexed: block map naming another file", "m.oct",
         [](const std::string& d) { Patch(d + "/m.bm", 8, "x", 1); }, "slot 0 of the block map names"},
    };
    // Every case copies afresh, so each corruption is checked on its own.
    for (const Case& c : cases) {
        std::string dir, why;
        ASSERT_TRUE(Copy(300000, dir, why)) << why;
        c.corrupt(dir);
        const Findings f = Check(dir + "/" + c.file);
        bool found = false;
        // `found` stays true once any kept finding contains the expected text.
        for (const Finding& x : f.Kept()) found = found || x.what.find(c.expected) != std::string::npos;
        EXPECT_TRUE(found) << c.name << ": no finding says \"" << c.expected << "\"; found:\n" << Describe(f);
    }
}

// Every shorter octree file or block map is a finding, never a crash.
TEST(ProbeCheck, TruncatedFilesAreFindings)
{
    std::string dir, why;
    ASSERT_TRUE(Copy(40000, dir, why)) << why;
    for (const char* name : {"m.roct", "m.oct", "m.bm"}) {
        const std::vector<unsigned char> whole = testutil::ReadFile(dir + "/" + name);
        // The block map is checked through m.oct, the indexed octree.
        const std::string octree = dir + (std::string(name) == "m.roct" ? "/m.roct" : "/m.oct");
        // Every length from 0 up to one byte short of the whole file is tried. That is one full
        // check per byte of the file.
        for (std::size_t length = 0; length < whole.size(); ++length) {
            testutil::WriteFile(dir + "/" + name, whole.data(), length);
            EXPECT_FALSE(Check(octree).Sound()) << name << " cut to " << length << " bytes";
        }
        // Restoring the file and checking again shows the restore worked. It also ensures the next
        // file's cuts start from an intact octree.
        testutil::WriteFile(dir + "/" + name, whole.data(), whole.size());
        EXPECT_TRUE(Check(octree).Sound()) << name;
    }
}

// Random bytes in any file of an octree give findings or none, but never a
// crash or a hang (the sanitizer build makes this a memory-safety test).
TEST(ProbeCheck, ScrambledBytesNeverBreakTheChecks)
{
    std::string dir, why;
    ASSERT_TRUE(Copy(40000, dir, why)) << why;
    // The fixed seed makes any failing round repeatable.
    std::mt19937 rng(7);
    for (const char* name : {"m.roct", "m.roctb", "m.oct", "m.voct", "m.toct", "m.bm"}) {
        const std::vector<unsigned char> whole = testutil::ReadFile(dir + "/" + name);
        // Names starting with "m.ro" are checked through m.roct; the rest go through m.oct.
        const std::string octree = dir + (std::string(name).rfind("m.ro", 0) == 0 ? "/m.roct" : "/m.oct");
        for (int round = 0; round < 60; ++round) {
            std::vector<unsigned char> b = whole;
            // Four random positions get random bytes each round, and the same position may be hit
            // twice.
            for (int k = 0; k < 4; ++k) b[rng() % b.size()] = static_cast<unsigned char>(rng());
            testutil::WriteFile(dir + "/" + name, b.data(), b.size());
            // The findings are ignored: only a crash or hang counts as a failure.
            Check(octree);
        }
        // Restoring the file means each file is scrambled against otherwise intact companions.
        testutil::WriteFile(dir + "/" + name, whole.data(), whole.size());
    }
}

TEST(ProbeExport, ARawLeafGivesItsTriangles)
{
    std::string dir, why;
    ASSERT_TRUE(Copy(300000, dir, why)) << why;
    const RawOctree raw = ReadRaw(dir);
    // Exports the second raw leaf that holds triangles.
    const std::int32_t leaf = TwoRawLeaves(raw).second;
    OctreeFiles files;
    ASSERT_TRUE(ClassifyOctreeFile((dir + "/m.roct").c_str(), files));
    ExportOptions options;
    options.node = leaf;
    ExportSummary summary;
    ASSERT_TRUE(ExportPly(files, (dir + "/leaf.ply").c_str(), options, summary, why)) << why;
    probe::Ply ply;
    ASSERT_TRUE(probe::ReadPly(dir + "/leaf.ply", ply));
    // There is one face per triangle counted for the leaf.
    ASSERT_EQ(ply.faces.size(), static_cast<std::size_t>(raw.contents[leaf].count));
    const std::vector<unsigned char> file = testutil::ReadFile(dir + "/m.roctb");
    for (std::int32_t k = 0; k < raw.contents[leaf].count; ++k) {
        const RawTriangle t = Record<RawTriangle>(file, raw.contents[leaf].ref.block, k);
        for (int c = 0; c < 3; ++c) {
            // ReadPly has already checked that face indices lie within the vertex count. Corner c
            // of face k must equal vertex c of stored triangle k, in the same order.
            const Point3& p = ply.positions[ply.faces[k][c]];
            EXPECT_TRUE(p.x == t.v[c].position.x && p.y == t.v[c].position.y && p.z == t.v[c].position.z) << k;
        }
    }
}

TEST(ProbeCommandLine, StatusesAndMessages)
{
    std::string dir, why;
    ASSERT_TRUE(Copy(40000, dir, why)) << why;
    struct Case {
        const char* args;
        int status;
        const char* expected;  // in standard output or standard error
    };
    // In this table, usage errors exit with 2, failures on real input with 1, and success with 0.
    const Case cases[] = {
        {"", 2, "usage: octprobe info FILE"},
        {"info m.txt", 2, "not an octree file name: m.txt"},
        {"frob m.oct", 2, "unknown command: frob"},
        {"export m.oct", 2, "an output file is needed"},
        {"info m.oct --bogus", 2, "unknown option: --bogus"},
        {"picture m.oct p.svg --axis w", 2, "--axis needs x, y or z"},
        {"check missing.oct", 1, "missing.oct cannot be opened"},
        {"info missing.roct", 1, "Error: missing.roct: it cannot be opened"},
        {"check m.oct", 0, "m.oct: sound"},
        {"info m.oct", 0, "Indexed octree, plain records"},
        {"info m.roct --json", 0, "\"kind\": \"raw\""},
        {"export m.oct x.ply --node 99999", 1, "there is no node 99999"},
        {"export m.oct no/such/dir/x.ply", 1, "the output cannot be created"},
        {"picture m.roct p.svg --axis y", 0, "p.svg: 4 cells"},
    };
    for (const Case& c : cases) {
        // Every case runs against the same scratch copies, with `dir` passed as octprobe's folder.
        const testutil::RunResult r = probe::Octprobe(dir, c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out << r.err;
        // The expected text may appear on either stream, so both are searched together.
        EXPECT_NE((r.out + r.err).find(c.expected), std::string::npos) << c.args << "\n" << r.out << r.err;
    }
    // p.svg is the file written by the last case; the earlier picture case with a bad axis exits
    // with 2.
    const std::vector<unsigned char> svg = testutil::ReadFile(dir + "/p.svg");
    const std::string text(svg.begin(), svg.end());
    // rfind at position 0 returning 0 means the text starts with this tag.
    EXPECT_EQ(text.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
    EXPECT_NE(text.find("triangles per cell"), std::string::npos);
    // The file must end with the closing tag followed by a newline.
    EXPECT_EQ(text.substr(text.size() - 7), "</svg>\n");
}

}  // namespace
