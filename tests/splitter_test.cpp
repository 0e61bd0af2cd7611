// plysplit: every triangle in exactly one shard, with its vertices and their
// attributes; the grid; refusals that leave no shard behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "splitter/ply_splitter.h"
#include "splitter/shard_grid.h"
#include "test_util.h"

namespace {

// A binary little-endian PLY of fixed-size vertex records and "list uchar
// int" faces, as the converter and the splitter write it: each triangle as
// the bytes of its three vertex records, so that two files can be compared
// triangle by triangle whatever their vertex numbering.
struct PlyTriangles {
    // Each triangle as the bytes of its three vertex records. Sorted lists of these compare two
    // files whatever their vertex numbering, and any changed attribute byte changes a key.
    std::vector<std::string> triangles;
    // The vertex count the header declares.
    std::int64_t vertices = 0;
    // Parallel to triangles: the mean of each triangle's three positions.
    std::vector<std::array<double, 3>> centroids;
};

// Parses just enough of the header to know the vertex record size and the two element counts, then
// walks the binary body. A uchar property adds 1 byte to the record and any other adds 4, so only
// records of uchar and 4-byte properties are measured right. Each face is read as a count byte
// followed by that many int32 indices.
PlyTriangles ReadTriangles(const std::string& path)
{
    const std::vector<unsigned char> bytes = testutil::ReadFile(path);
    const std::string text(bytes.begin(), bytes.end());
    // 11 is the length of "end_header\n", so end is the first byte of the vertex data.
    const std::size_t end = text.find("end_header\n") + 11;
    std::istringstream header(text.substr(0, end));
    std::string line;
    std::size_t record = 0, faces = 0;
    std::int64_t vertices = 0;
    bool inVertex = false;
    while (std::getline(header, line)) {
        std::istringstream words(line);
        std::string w, type;
        words >> w;
        if (w == "element") {
            std::string name;
            std::size_t n;
            words >> name >> n;
            // A property line belongs to the last element line seen, so only properties under the
            // vertex element add to the record size.
            inVertex = name == "vertex";
            if (inVertex) vertices = static_cast<std::int64_t>(n);
            else faces = n;
        } else if (w == "property" && inVertex) {
            words >> type;
            record += type == "uchar" ? 1 : 4;
        }
    }
    PlyTriangles out;
    out.vertices = vertices;
    const unsigned char* v = bytes.data() + end;
    // The faces start right after the last vertex record.
    const unsigned char* f = v + record * static_cast<std::size_t>(vertices);
    for (std::size_t k = 0; k < faces; ++k) {
        const unsigned n = *f++;
        std::vector<std::int32_t> idx(n);
        std::memcpy(idx.data(), f, 4 * n);
        f += 4 * n;
        // A face of n corners becomes n − 2 triangles (0, t, t + 1), so a quad (a, b, c, d) gives
        // (a, b, c) and (a, c, d).
        for (unsigned t = 1; t + 1 < n; ++t) {
            std::string key;
            std::array<double, 3> c{0, 0, 0};
            for (const std::int32_t i : {idx[0], idx[t], idx[t + 1]}) {
                key.append(reinterpret_cast<const char*>(v + record * static_cast<std::size_t>(i)), record);
                float p[3];
                // The first 12 bytes of a record are taken as x, y and z floats, so the position
                // must lead the record.
                std::memcpy(p, v + record * static_cast<std::size_t>(i), 12);
                for (int a = 0; a < 3; ++a) c[a] += p[a] / 3.0;
            }
            out.triangles.push_back(key);
            out.centroids.push_back(c);
        }
    }
    return out;
}

// Sorted names of a folder's direct entries, files and folders alike.
std::vector<std::string> Files(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(PlySplit, EveryTriangleLandsInExactlyOneShardWithItsAttributes)
{
    struct Case {
        const char* meshgen;  // options of the input
        SplitOptions options;
        const char* convert;  // plyconvert options giving the same vertex records
    };
    // Each case's options start from the defaults and change only what that case needs.
    SplitOptions colour, confidence, quads, boxed, tiny, shifted;
    colour.colour = true;
    confidence.confidence = true;
    confidence.shards = 5;
    quads.shards = 12;
    boxed.shards = 4;
    boxed.hasBox = true;  // a box smaller than the mesh: outer triangles go to the border cells
    boxed.min[0] = boxed.min[1] = boxed.min[2] = -0.5;
    boxed.max[0] = boxed.max[1] = boxed.max[2] = 0.5;
    tiny.shards = 6;
    tiny.hasBox = true;  // centroids a trillion cells beyond the box
    tiny.max[0] = tiny.max[1] = tiny.max[2] = 1e-9;
    // A shifted mesh is copied shifted even where it could be read in
    // place; its box is given in the input's coordinates.
    shifted.shards = 4;
    shifted.shift = true;
    shifted.hasBox = true;
    // A box of 999.5..1000.5 around the offset of 1000 becomes -0.5..0.5 once shifted, which the
    // grid check below expects.
    for (int k = 0; k < 3; ++k) shifted.offset[k] = 1000, shifted.min[k] = 999.5, shifted.max[k] = 1000.5;
    const Case cases[] = {
        {"--triangles 20000 --colour --format be --sized-types --double", colour, "--colour --strip"},
        {"--triangles 9000 --confidence --confidence-name quality --format ascii", confidence, "--confidence --strip"},
        {"--triangles 6000 --faces quad", quads, "--strip"},
        {"--triangles 3000 --shape soup", boxed, "--strip"},
        {"--triangles 3000 --offset 1000", tiny, "--strip"},
        {"--triangles 3000 --offset 1000", shifted, "--strip --shift 1000,1000,1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meshgen);
        const std::string dir = testutil::ScratchDir();
        // meshgen writes in.ply with the case's layout, format and face kind, and the splitter
        // reads that file as it is.
        ASSERT_EQ(testutil::Run(dir, std::string(MESHGEN_PATH) + " " + c.meshgen + " in.ply").status, 0);
        // plyconvert turns the same input into classic.ply with vertex records like the shards',
        // so its triangle keys are the reference set.
        ASSERT_EQ(testutil::Run(dir, std::string(PLYCONVERT_PATH) + " " + c.convert + " in.ply classic.ply").status, 0);
        const PlyTriangles input = ReadTriangles(dir + "/classic.ply");

        SplitReport report;
        std::string why;
        // All of a case's shards go into the shards folder, one file per shard number.
        ASSERT_TRUE(SplitPly({dir + "/in.ply"}, dir + "/shards", c.options, report, why)) << why;
        EXPECT_EQ(report.inputTriangles, static_cast<std::int64_t>(input.triangles.size()));
        EXPECT_EQ(report.grid.Shards(), c.options.shards);
        // Runs only for cases with a box. The grid's min is the box's less the offset: 999.5 −
        // 1000 = −0.5 for the shifted case.
        for (int k = 0; k < 3 && c.options.hasBox; ++k)
            EXPECT_EQ(report.grid.min[k], c.options.min[k] - c.options.offset[k]);  // in the shifted coordinates
        std::vector<std::string> all;
        for (std::int32_t s = 0; s < c.options.shards; ++s) {
            const PlyTriangles shard = ReadTriangles(ShardFileName(dir + "/shards", s));
            // Each shard's face count after fanning, and its declared vertex count, must match
            // what the report gives for that shard.
            EXPECT_EQ(static_cast<std::int64_t>(shard.triangles.size()), report.triangles[static_cast<std::size_t>(s)]);
            EXPECT_EQ(shard.vertices, report.vertices[static_cast<std::size_t>(s)]);
            // The centroid is recomputed here from the shard's own floats, and must fall in the
            // shard that holds the triangle. In the boxed and tiny cases this puts triangles
            // beyond the box into the outer cells.
            for (const auto& centroid : shard.centroids) EXPECT_EQ(report.grid.ShardOf(centroid.data()), s);
            all.insert(all.end(), shard.triangles.begin(), shard.triangles.end());
        }
        // The same triangles with the same vertex bytes, none twice, none lost.
        std::vector<std::string> expected = input.triangles;
        std::sort(all.begin(), all.end());
        std::sort(expected.begin(), expected.end());
        // Sorting makes this a multiset comparison: a triangle written twice adds a key and a lost
        // one removes one.
        EXPECT_TRUE(all == expected);
        // One file per shard and nothing else, so the splitter's scratch files are gone.
        EXPECT_EQ(Files(dir + "/shards").size(), static_cast<std::size_t>(c.options.shards));  // no scratch left
    }
}

TEST(PlySplit, TwoInputsMakeShardsOfBoth)
{
    const std::string dir = testutil::ScratchDir();
    ASSERT_EQ(testutil::Run(dir, std::string(MESHGEN_PATH) + " --triangles 4000 a.ply").status, 0);
    // The second mesh is moved by 2, so the two inputs spread over both shards' space.
    ASSERT_EQ(testutil::Run(dir, std::string(MESHGEN_PATH) + " --triangles 3000 --offset 2 b.ply").status, 0);
    SplitOptions options;
    options.shards = 2;
    SplitReport report;
    std::string why;
    ASSERT_TRUE(SplitPly({dir + "/a.ply", dir + "/b.ply"}, dir + "/out", options, report, why)) << why;
    // 4000 + 3000 triangles.
    EXPECT_EQ(report.inputTriangles, 7000);
    std::int64_t sum = 0;
    // Whichever shard each triangle lands in, the shards together hold all 7000.
    for (std::int32_t s = 0; s < 2; ++s) sum += static_cast<std::int64_t>(ReadTriangles(ShardFileName(dir + "/out", s)).triangles.size());
    EXPECT_EQ(sum, 7000);
}

TEST(PlySplit, GridCellsAreAsCubicAsTheCountAllows)
{
    struct Case {
        double size[3];
        std::int32_t shards;
        std::int32_t cells[3];
    } cases[] = {
        {{1, 1, 1}, 8, {2, 2, 2}},
        {{4, 1, 1}, 8, {8, 1, 1}},
        {{2, 2, 0}, 8, {4, 2, 1}},  // flat: never cut along z
        {{1, 1, 1}, 7, {7, 1, 1}},  // a prime count has one split per axis
        {{1, 3, 1}, 3, {1, 3, 1}},
    };
    // lo is the origin, so the size doubles as the upper corner. For 4 by 1 by 1 and 8 shards,
    // cells of 0.5 by 1 by 1 are chosen over 2 × 2 × 2 cells of 2 by 0.5 by 0.5.
    for (const Case& c : cases) {
        const double lo[3] = {0, 0, 0};
        const ShardGrid g = ChooseGrid(lo, c.size, c.shards);
        EXPECT_EQ(g.cells[0], c.cells[0]);
        EXPECT_EQ(g.cells[1], c.cells[1]);
        EXPECT_EQ(g.cells[2], c.cells[2]);
    }
    // The upper faces and points beyond the box belong to the outer cells.
    const double lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
    const ShardGrid g = ChooseGrid(lo, hi, 8);
    const double points[][3] = {{1, 1, 1},   {-5, 0.2, 0.2},      {0.5, 0.5, 0.5},      {0.49, 0.51, 9},
                                {1e300, 0, 0}, {-INFINITY, 2, 0.2}, {INFINITY, NAN, 1e-300}};
    // The shard is x + 2y + 4z over the 2 × 2 × 2 cells. A point on a midplane goes to the upper
    // cell, a coordinate outside the box goes to the nearest outer cell, and NaN goes to cell 0.
    // So (0.49, 0.51, 9) is x 0, y 1, z 1, shard 6, and (∞, NaN, 1e−300) is shard 1.
    const std::int32_t shards[] = {7, 0, 7, 6, 1, 2, 1};
    for (int k = 0; k < 7; ++k) EXPECT_EQ(g.ShardOf(points[k]), shards[k]) << k;
    // A box far smaller than the distances: no cell number overflows.
    const double speck[3] = {1e-9, 1e-9, 1e-9}, far[3] = {1e3, -1e3, 5e-10};
    // The cells are 5e−10 wide. x 1e3 clamps to 1, y −1e3 clamps to 0, and z 5e−10 lies on the
    // midplane and goes up, so 1 + 4 = 5.
    EXPECT_EQ(ChooseGrid(lo, speck, 8).ShardOf(far), 5);
    // One far larger than the distances a double can hold: as many cells.
    const double vast[2][3] = {{-1e308, -1e308, -1e308}, {1e308, 1e308, 1e308}}, near[3] = {1e300, -1e307, 9e307};
    // The width, 2e308, is more than a double can hold, yet the grid still has 8 cells.
    const ShardGrid whole = ChooseGrid(vast[0], vast[1], 8);
    EXPECT_EQ(whole.Shards(), 8);
    // The midplanes lie at 0: x 1e300 is upper, y −1e307 lower and z 9e307 upper, so 1 + 4 = 5.
    EXPECT_EQ(whole.ShardOf(near), 5);
}

TEST(PlySplit, BadInputIsNamedAndNoShardIsWritten)
{
    // A header for three vertices and one face. Each case appends a body that breaks one rule, or
    // brings a header of its own.
    const std::string ascii = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                              "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
    struct Case {
        std::string file;
        const char* error;
    } cases[] = {
        {ascii + "0 0 0\n1 0 0\n0 1 0\n3 0 1 7\n", "in.ply: element face, instance 0: vertex index 7 outside 0..2"},
        {ascii + "0 0 0\n1 nan 0\n0 1 0\n3 0 1 2\n", "in.ply: element vertex, instance 1, property y: a value that is not finite"},
        {ascii + "0 0 0\n1 0 0\n", "in.ply: element vertex, instance 2, property x: the data end early"},
        {"ply\nformat ascii 1.0\nelement vertex x\n", "in.ply: header line 3"},
        {"ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
         "element tristrips 1\nproperty list int int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
         "in.ply: element tristrips (line 7): only vertex and face elements can be split"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string dir = testutil::ScratchDir();
        testutil::WriteFile(dir + "/in.ply", c.file.data(), c.file.size());
        std::filesystem::create_directory(dir + "/out");
        // A file already under a shard's name must keep its 3 bytes, and no other shard may appear
        // beside it.
        testutil::WriteFile(dir + "/out/shard_001.ply", "old", 3);
        SplitOptions options;
        options.shards = 2;
        SplitReport report;
        std::string why;
        EXPECT_FALSE(SplitPly({dir + "/in.ply"}, dir + "/out", options, report, why));
        // Containment only: the message may carry more, such as the path before the input's name.
        EXPECT_NE(why.find(c.error), std::string::npos) << why;
        EXPECT_EQ(Files(dir + "/out"), std::vector<std::string>{"shard_001.ply"});
        EXPECT_EQ(testutil::ReadFile(dir + "/out/shard_001.ply").size(), 3u);
    }
    // The program says the same and fails.
    const std::string dir = testutil::ScratchDir();
    const std::string bad = ascii + "0 0 0\n1 0 0\n0 1 0\n3 0 1 7\n";
    testutil::WriteFile(dir + "/in.ply", bad.data(), bad.size());
    // The command-line tool reports the same error after "Error: " on standard output and exits
    // with status 1.
    const testutil::RunResult r = testutil::Run(dir, std::string(PLYSPLIT_PATH) + " out in.ply");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Error: in.ply: element face, instance 0"), std::string::npos) << r.out;
}

TEST(PlySplit, ARefusedRunLeavesTheFoldersAsTheyWere)
{
    // Each kind of bad input, into an OUTDIR that the run must make (with a
    // parent) and into one that holds a user's files: a message and status 1,
    // and afterwards no folder the run made, no scratch, nothing changed.
    const std::string ascii = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n";
    const std::string face = "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
    const std::string vertices = "0 0 0\n1 0 0\n0 1 0\n";
    struct Case {
        const char* what;
        std::string file;  // in.ply; empty: no such file
        std::string args;  // before OUTDIR
        int status;
        const char* says;  // the start of standard output, or of standard error for a usage error
    } cases[] = {
        {"index beyond the vertices", ascii + face + vertices + "3 0 1 3\n", "", 1,
         "Error: in.ply: element face, instance 0: vertex index 3 outside 0..2\n"},
        {"negative index", ascii + face + vertices + "3 0 -1 2\n", "", 1,
         "Error: in.ply: element face, instance 0: vertex index -1 outside 0..2\n"},
        {"coordinate not finite", ascii + face + "0 0 0\n1 nan 0\n0 1 0\n3 0 1 2\n", "", 1,
         "Error: in.ply: element vertex, instance 1, property y: a value that is not finite\n"},
        {"cut short", ascii + face + vertices + "3 0 1\n", "", 1, "Error: in.ply: element face, instance 0"},
        {"strips", ascii + "element tristrips 1\nproperty list int int vertex_indices\nend_header\n" + vertices + "3 0 1 2\n", "", 1,
         "Error: in.ply: element tristrips (line 7): only vertex and face elements can be split"},
        {"no such input", "", "", 1, "Error: in.ply: cannot open"},
        {"usage", ascii + face + vertices + "3 0 1 2\n", "--shards 0 ", 2, "plysplit: --shards needs a count of 1..4096\n"},
    };
    for (const Case& c : cases) {
        // Each case runs twice. Once the run must make out under a new parent, made, that must not
        // survive; once out already holds a user's shard_000.ply and notes.
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (existing ? ", OUTDIR there before" : ", OUTDIR made by the run"));
            const std::string dir = testutil::ScratchDir();
            if (!c.file.empty()) testutil::WriteFile(dir + "/in.ply", c.file.data(), c.file.size());
            const std::string out = existing ? "out" : "made/out";
            if (existing) {
                std::filesystem::create_directory(dir + "/out");
                testutil::WriteFile(dir + "/out/shard_000.ply", "mine", 4);
                testutil::WriteFile(dir + "/out/notes.txt", "notes", 5);
            }
            // The listing before the run. It must be unchanged afterwards, so neither made nor any
            // scratch folder may remain.
            const std::vector<std::string> before = Files(dir);
            const testutil::RunResult r = testutil::Run(dir, std::string(PLYSPLIT_PATH) + " " + c.args + out + " in.ply");
            EXPECT_EQ(r.status, c.status);
            // rfind(says, 0) == 0 tests for a prefix. A usage error (status 2) is looked for on
            // standard error, the others on standard output.
            EXPECT_EQ((c.status == 2 ? r.err : r.out).rfind(c.says, 0), 0u) << r.out << r.err;
            std::vector<std::string> after = Files(dir);  // less the run's captured output
            // Run keeps the tool's output in .stdout and .stderr inside dir.
            std::erase_if(after, [](const std::string& name) { return name == ".stdout" || name == ".stderr"; });
            EXPECT_EQ(after, before);
            if (existing) {
                EXPECT_EQ(Files(dir + "/out"), (std::vector<std::string>{"notes.txt", "shard_000.ply"}));
                EXPECT_EQ(testutil::ReadFile(dir + "/out/shard_000.ply").size(), 4u);
            }
        }
    }
}

TEST(PlySplit, ARerunWithFewerShardsLeavesItsOwnShardsAlone)
{
    // A run of 8 shards, then files a user put beside them, then a rerun of
    // 3: shards 3..7 of the first run go, and only they.
    const std::string dir = testutil::ScratchDir();
    ASSERT_EQ(testutil::Run(dir, std::string(MESHGEN_PATH) + " --triangles 4000 in.ply").status, 0);
    const std::string plysplit = std::string(PLYSPLIT_PATH) + " --shards ";
    // The first run writes shard_000.ply to shard_007.ply.
    ASSERT_EQ(testutil::Run(dir, plysplit + "8 out in.ply").status, 0);
    const std::vector<unsigned char> shard7 = testutil::ReadFile(dir + "/out/shard_007.ply");
    struct Decoy {
        const char* name;
        std::vector<unsigned char> bytes;
    } decoys[] = {
        {"shard_006.ply", {'m', 'i', 'n', 'e'}},  // a user's file over a shard of the first run
        {"shard_0007.ply", shard7},               // not the name plysplit gives shard 7
        {"shard_010.ply", shard7},                // shard 7's header under another number
        {"shard_007.ply.bak", shard7},
        {"notes.txt", {'n'}},
    };
    // Each decoy differs from a first-run shard in name or in content, and must come through the
    // rerun unchanged.
    for (const Decoy& d : decoys) testutil::WriteFile(dir + "/out/" + d.name, d.bytes.data(), d.bytes.size());
    // A symbolic link, not a regular file, under a shard-like name. It must stay even though the
    // rerun removes the shard_007.ply it points at, which leaves it dangling.
    std::filesystem::create_symlink(dir + "/out/shard_007.ply", dir + "/out/shard_011.ply");  // not a regular file
    // The scratch folder of a killed run goes too.
    std::filesystem::create_directories(dir + "/out/.plysplit-2147483646-0/x");

    const testutil::RunResult r = testutil::Run(dir, plysplit + "3 out in.ply");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(testutil::Exists(dir + "/out/.plysplit-2147483646-0"));
    // Of shard_003 to shard_007, four go: shard_006.ply now holds the user's bytes and is kept.
    EXPECT_NE(r.out.find("  4 shard files of an earlier run removed\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("input triangles: 4000\nshard triangles: 4000\n"), std::string::npos) << r.out;
    // Left are the rerun's shards 0..2 and every decoy, the link included.
    EXPECT_EQ(Files(dir + "/out"), (std::vector<std::string>{"notes.txt", "shard_000.ply", "shard_0007.ply", "shard_001.ply",
                                                              "shard_002.ply", "shard_006.ply", "shard_007.ply.bak", "shard_010.ply",
                                                              "shard_011.ply"}));
    // Every decoy keeps its bytes, so nothing was rewritten in place.
    for (const Decoy& d : decoys) EXPECT_EQ(testutil::ReadFile(dir + "/out/" + d.name), d.bytes) << d.name;

    // The same count again removes nothing.
    const testutil::RunResult again = testutil::Run(dir, plysplit + "3 out in.ply");
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(again.out.find("removed"), std::string::npos) << again.out;
}

namespace {

// Each part's shard files, read in part order, as one list of triangles.
std::vector<std::string> PartTriangles(const std::string& dir, std::int32_t parts, std::int32_t shard)
{
    // Not sorted: a shard's triangles must come in part order, and within each part in file order.
    std::vector<std::string> all;
    for (std::int32_t p = 0; p < parts; ++p) {
        const PlyTriangles t = ReadTriangles(ShardFileName(dir + "/part_" + std::to_string(p), shard));
        all.insert(all.end(), t.triangles.begin(), t.triangles.end());
    }
    return all;
}

// A binary little-endian PLY in the dialect: float x y z, "list uchar int" faces.
std::string BinaryPly(const std::vector<std::array<float, 3>>& vertices, const std::vector<std::vector<std::int32_t>>& faces,
                      std::size_t cut = 0)
{
    // Writes a header with the given counts, then the raw floats, then each face as a count byte
    // and its int32 indices. cut drops that many bytes from the end to make a short file.
    std::string s = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(vertices.size()) +
                    "\nproperty float x\nproperty float y\nproperty float z\nelement face " + std::to_string(faces.size()) +
                    "\nproperty list uchar int vertex_indices\nend_header\n";
    for (const auto& v : vertices) s.append(reinterpret_cast<const char*>(v.data()), 12);
    for (const auto& f : faces) {
        s.push_back(static_cast<char>(f.size()));
        s.append(reinterpret_cast<const char*>(f.data()), 4 * f.size());
    }
    return s.substr(0, s.size() - cut);
}

}  // namespace

TEST(PlySplit, ASplitInPartsGivesEveryShardTheTrianglesOfOneSplitInTheirOrder)
{
    // Whatever the count of parts, a shard's parts read in part order hold
    // the triangles of the shard a whole split writes, in the same order:
    // so Quorlan makes the same raw file of them.
    struct Case {
        std::vector<const char*> meshgen;  // one input each
        bool colour;
        std::int32_t shards;
        std::vector<std::int32_t> parts;
    } cases[] = {
        {{"--triangles 20000 --colour"}, true, 8, {1, 2, 7}},                           // read in place
        {{"--triangles 6000 --faces quad"}, false, 5, {3}},                             // fans across a cut
        {{"--triangles 9000 --confidence --format ascii"}, false, 4, {4}},              // through a copy
        {{"--triangles 4000", "--triangles 3000 --offset 2 --format be"}, false, 6, {5}}, // parts across inputs
        {{"--triangles 2"}, false, 2, {7}},                                            // more parts than faces
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meshgen.front());
        const std::string dir = testutil::ScratchDir();
        std::vector<std::string> inputs;
        for (std::size_t i = 0; i < c.meshgen.size(); ++i) {
            inputs.push_back(dir + "/in" + std::to_string(i) + ".ply");
            ASSERT_EQ(testutil::Run(dir, std::string(MESHGEN_PATH) + " " + c.meshgen[i] + " " + inputs.back()).status, 0);
        }
        SplitOptions options;
        options.colour = c.colour;
        options.shards = c.shards;
        SplitReport whole;
        std::string why;
        // The whole split is the reference each parted split is compared with.
        ASSERT_TRUE(SplitPly(inputs, dir + "/whole", options, whole, why)) << why;
        for (const std::int32_t parts : c.parts) {
            SCOPED_TRACE(parts);
            const std::string run = dir + "/parts" + std::to_string(parts);
            SplitReport plan;
            // PlanSplitInto reads the inputs and writes a plan folder. Each SplitPart then reads
            // that plan and part p's share of the faces, writing a full set of shard files into a
            // folder of its own.
            ASSERT_TRUE(PlanSplitInto(inputs, run + "/plan", options, parts, plan, why)) << why;
            EXPECT_EQ(plan.inputTriangles, whole.inputTriangles);
            std::int64_t sum = 0;
            for (std::int32_t p = 0; p < parts; ++p) {
                SplitReport part;
                ASSERT_TRUE(SplitPart(run + "/plan", p, run + "/part_" + std::to_string(p), part, why)) << why;
                // Each part reports only the triangles it read, so the parts' sum must equal the
                // whole count.
                sum += part.inputTriangles;
            }
            EXPECT_EQ(sum, whole.inputTriangles);
            // Compared as lists: the same triangles, in the same order, as the whole split's
            // shard.
            for (std::int32_t s = 0; s < c.shards; ++s)
                EXPECT_TRUE(PartTriangles(run, parts, s) == ReadTriangles(ShardFileName(dir + "/whole", s)).triangles) << s;
        }
    }
}

TEST(PlySplit, InputReadInPlaceIsCheckedAsTheConverterChecksIt)
{
    const std::vector<std::array<float, 3>> v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    struct Case {
        std::string file;
        const char* error;
    } cases[] = {
        {BinaryPly(v, {{0, 1, 7}}), "in.ply: element face, instance 0: vertex index 7 outside 0..2"},
        {BinaryPly(v, {{0, 1, 2}, {0, -1, 2}}), "in.ply: element face, instance 1: vertex index -1 outside 0..2"},
        {BinaryPly({{0, 0, 0}, {1, NAN, 0}, {0, 1, 0}}, {{0, 1, 2}}),
         "in.ply: element vertex, instance 1, property y: a value that is not finite"},
        {BinaryPly({{0, 0, 0}, {1, 0, 0}, {0, 1, INFINITY}}, {{0, 1, 2}}),
         "in.ply: element vertex, instance 2, property z: a value that is not finite"},
        {BinaryPly(v, {{0, 1, 2}, {0, 1, 2}}, 2), "in.ply: element face, instance 1: the data end early"},
        {BinaryPly(v, {}, 13), "in.ply: element vertex: the data end early"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const std::string dir = testutil::ScratchDir();
        testutil::WriteFile(dir + "/in.ply", c.file.data(), c.file.size());
        SplitOptions options;
        options.shards = 2;
        SplitReport report;
        std::string why;
        EXPECT_FALSE(SplitPly({dir + "/in.ply"}, dir + "/out", options, report, why));
        // The message starts with the input's path as it was given, dir included.
        EXPECT_EQ(why.rfind(dir + "/" + c.error, 0), 0u) << why;
        // Planning checks the input as fully as splitting does.
        EXPECT_FALSE(PlanSplitInto({dir + "/in.ply"}, dir + "/plan", options, 2, report, why));
        EXPECT_EQ(why.rfind(dir + "/" + c.error, 0), 0u) << why;
        // Neither the out folder nor the plan folder is left behind.
        EXPECT_EQ(Files(dir), std::vector<std::string>{"in.ply"});
    }
}

TEST(PlySplit, APartRefusesAPlanItCannotTrust)
{
    // A plan that disagrees with itself, or with an input changed since it
    // was made (even one of the same size), writes no shard.
    const std::string dir = testutil::ScratchDir();
    ASSERT_EQ(testutil::Run(dir, std::string(MESHGEN_PATH) + " --triangles 3000 --colour --confidence in.ply").status, 0);
    SplitOptions options;
    options.shards = 3;
    options.colour = true;
    options.confidence = true;
    SplitReport report;
    std::string why;
    // A plan for 2 parts of 3 shards, whose plan.json the cases below rewrite one by one.
    ASSERT_TRUE(PlanSplitInto({dir + "/in.ply"}, dir + "/plan", options, 2, report, why)) << why;
    const std::vector<unsigned char> bytes = testutil::ReadFile(dir + "/plan/plan.json");
    const std::string plan(bytes.begin(), bytes.end());
    const std::vector<unsigned char> inBytes = testutil::ReadFile(dir + "/in.ply");
    const std::string input(inBytes.begin(), inBytes.end());
    // When the search text is missing, the result is a "from not found" marker instead of an edit.
    // The loop asserts that marker absent, so a case whose edit did not apply fails instead of
    // passing on an unedited plan.
    const auto replace = [](std::string text, const std::string& from, const std::string& to) {
        const std::size_t at = text.find(from);
        return at == std::string::npos ? std::string("from not found: ") + from : text.replace(at, from.size(), to);
    };
    const auto edit = [&](const std::string& from, const std::string& to) { return replace(plan, from, to); };
    // Edits the parsed plan and writes it back as JSON with an indent of 1.
    const auto change = [&](void (*damage)(nlohmann::json&)) {
        nlohmann::json j = nlohmann::json::parse(plan);
        damage(j);
        return j.dump(1);
    };
    const std::string differs = "in.ply: its header does not match the plan: ";
    std::string moreVertices = input;
    // 15 is the length of "element vertex ", so this sets the count's first digit to '2' and keeps
    // the file's size.
    moreVertices[moreVertices.find("element vertex ") + 15] = '2';
    // Vertex 0, which the first faces use, with a value that is not finite
    // (x float, y, z, red, green, blue uchar, confidence float).
    const std::size_t vertex0 = nlohmann::json::parse(plan)["inputs"][0]["vertexStart"];
    // at 0 is vertex 0's x. at 15 is its confidence, after 12 bytes of coordinates and three
    // colour bytes, matching the plan's record of 12 + 3 + 4 = 19 bytes.
    const auto notFinite = [&](std::size_t at, float value) {
        std::string bytes = input;
        std::memcpy(bytes.data() + vertex0 + at, &value, 4);
        return bytes;
    };
    struct Case {
        const char* what;
        std::string text;
        std::string error;
        std::string input = {};  // in.ply in its place when set
    } cases[] = {
        {"not JSON", "{\"format\": ", "cannot be read as a split plan"},
        {"a FIFO in the plan's place", "fifo", "cannot be read as a split plan"},
        {"another format", edit("plysplit plan 1", "plysplit plan 9"), "not a split plan of this plysplit"},
        {"no grid", edit("\"grid\"", "\"grit\""), "not a split plan of this plysplit"},
        {"a field beyond the record", edit("\"record\": 19", "\"record\": 8"), "not a split plan of this plysplit"},
        {"a face count beyond the input", edit("\"faceCount\": 3000", "\"faceCount\": 2147483648"),
         "not a split plan of this plysplit"},
        {"a file of another size", edit("\"size\": ", "\"size\": 1"), "in.ply: its size is not the one the split was planned for"},
        // The layout against the types the plan lists for the shards.
        {"a field wider than its type", change([](nlohmann::json& j) { j["inputs"][0]["fields"][0][1] = 8; }),
         "not a split plan of this plysplit"},
        {"fields that overlap", change([](nlohmann::json& j) { j["inputs"][0]["fields"][1][0] = 2; }),
         "not a split plan of this plysplit"},
        {"x read from the bytes of y", change([](nlohmann::json& j) { j["inputs"][0]["xyz"][0] = 4; }),
         "not a split plan of this plysplit"},
        {"a colour listed as a float", change([](nlohmann::json& j) { j["vertexProperties"][3][1] = "float"; }),
         "not a split plan of this plysplit"},
        {"faces said to begin inside the vertices",
         change([](nlohmann::json& j) { j["inputs"][0]["faceStart"] = j["inputs"][0]["faceStart"].get<int>() - 15; }),
         "not a split plan of this plysplit"},
        {"a part that begins before the faces", change([](nlohmann::json& j) { j["parts"][0][0][3] = 10; }),
         "not a split plan of this plysplit"},
        // The layout against the input's header.
        {"a type the input does not store", change([](nlohmann::json& j) { j["vertexProperties"][4][1] = "char"; }),
         differs + "no char green at byte 13 of a vertex"},
        {"y and z swapped since, the size kept", plan, differs + "no float y at byte 4 of a vertex",
         replace(replace(replace(input, "float y\n", "float Y\n"), "float z\n", "float y\n"), "float Y\n", "float z\n")},
        {"another vertex count since, the size kept", plan, differs + "2", moreVertices},
        {"a FIFO in the input's place", plan, "in.ply: is not a regular file", "fifo"},
        {"a coordinate made NaN since", plan, "in.ply: the vertex data cannot be read, or hold a value that is not finite",
         notFinite(0, NAN)},
        {"a confidence made infinite since", plan,
         "in.ply: element vertex, instance 0, property confidence: a value that is not finite", notFinite(15, -INFINITY)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.text.find("from not found"), std::string::npos) << c.text;
        ASSERT_EQ(c.input.find("from not found"), std::string::npos) << c.input;
        // The plan and the input are removed and rewritten for each case, so no case sees
        // another's damage.
        std::filesystem::remove(dir + "/plan/plan.json");
        // The text "fifo" makes a named pipe at the plan's path, which must be refused as
        // unreadable for a plan.
        if (c.text == "fifo")
            ASSERT_EQ(::mkfifo((dir + "/plan/plan.json").c_str(), 0600), 0);
        else
            testutil::WriteFile(dir + "/plan/plan.json", c.text.data(), c.text.size());
        std::filesystem::remove(dir + "/in.ply");
        if (c.input == "fifo")
            ASSERT_EQ(::mkfifo((dir + "/in.ply").c_str(), 0600), 0);
        else if (c.input.empty())
            testutil::WriteFile(dir + "/in.ply", input.data(), input.size());
        else
            testutil::WriteFile(dir + "/in.ply", c.input.data(), c.input.size());
        // Part 0 each time. A refused part must not create its output folder.
        EXPECT_FALSE(SplitPart(dir + "/plan", 0, dir + "/out", report, why));
        EXPECT_NE(why.find(c.error), std::string::npos) << why;
        EXPECT_FALSE(testutil::Exists(dir + "/out"));
    }
    std::filesystem::remove(dir + "/in.ply");
    testutil::WriteFile(dir + "/in.ply", input.data(), input.size());
    std::filesystem::remove(dir + "/plan/plan.json");
    testutil::WriteFile(dir + "/plan/plan.json", plan.data(), plan.size());
    // Parts are numbered from 0, so part 2 of 2 is out of range and is named as such.
    EXPECT_FALSE(SplitPart(dir + "/plan", 2, dir + "/out", report, why));
    EXPECT_EQ(why, "part 2 is not one of the plan's 2");
}

TEST(PlySplit, APartRunsFromAnyFolder)
{
    // The plan names inputs given by relative paths so that a part's job,
    // started elsewhere (a cluster node's working folder), finds them.
    const std::string dir = testutil::ScratchDir();
    ASSERT_EQ(testutil::Run(dir, std::string(MESHGEN_PATH) + " --triangles 3000 in.ply").status, 0);
    // With --parts, the tool writes only a plan, here into plan, and reports the input's
    // triangles.
    const testutil::RunResult plan = testutil::Run(dir, std::string(PLYSPLIT_PATH) + " --parts 2 --shards 3 plan in.ply");
    ASSERT_EQ(plan.status, 0) << plan.out << plan.err;
    EXPECT_NE(plan.out.find("input triangles: 3000\n"), std::string::npos) << plan.out;
    std::filesystem::create_directory(dir + "/elsewhere");
    std::int64_t sum = 0;
    for (const char* part : {"0", "1"}) {
        const testutil::RunResult r =
            testutil::Run(dir + "/elsewhere", std::string(PLYSPLIT_PATH) + " --part " + part + " ../plan out" + part);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::size_t at = r.out.find("shard triangles: ");
        ASSERT_NE(at, std::string::npos) << r.out;
        // 17 is the length of "shard triangles: ", so the part's count follows right after it.
        sum += std::stoll(r.out.substr(at + 17));
    }
    EXPECT_EQ(sum, 3000);
}
