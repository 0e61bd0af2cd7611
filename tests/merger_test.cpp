// Quorlan: the command line, list mode, configuration files, tile grids and
// the mesh loaders, run as users run it on small PLY files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "shared/raw_triangle.h"
#include "shared/raw_triangle_file.h"
#include "test_util.h"

namespace {

// The exact text printed when no argument is given; the first command-line case compares the whole
// output with it, so it must match the program's usage text character for character, tabs and
// spaces included.
const char* const Usage =
    "usage: Quorlan [opt] conffile.conf\n       Quorlan [opt] file0.ply [file1.ply ]\n       Quorlan -o Basename minx miny minz maxx maxy maxz\n\nOptions can be:\n\t -q Store in the raw file also per vertex confidence\n\t -c Store in the raw file also per vertex Color\n\t -x minx miny minz maxx maxy maxz\n\t    Store only faces that have a vertex in the specified box\n";

// Runs the program at QUORLAN_PATH in dir through testutil::Run, with args appended after a single
// space as they stand; callers that join options to a file name must end the options with their
// own space.
testutil::RunResult Quorlan(const std::string& dir, const std::string& args)
{
    return testutil::Run(dir, std::string(QUORLAN_PATH) + " " + args);
}

// Writes the string's bytes to path with no terminator, so the file holds exactly the text given.
void WriteText(const std::string& path, const std::string& text) { testutil::WriteFile(path, text.data(), text.size()); }

// The timing line's figures vary; everything else is compared whole.
std::string MaskTiming(const std::string& s)
{
    // Turns "faces in 12 msecs (anything)" into "faces in <t>", keeping the rest of the line and
    // its newline; that is why expected transcripts end "faces in <t>\n". The optional minus also
    // allows a negative figure.
    return std::regex_replace(s, std::regex("faces in -?\\d+ msecs \\([^)]*\\)"), "faces in <t>");
}

// A raw output file split into its 28-byte header and its record bytes; each record holds three
// vertices of recordSize / 3 bytes, each starting with a 12-byte position.
struct Raw {
    RawFileHeader header{};
    std::vector<unsigned char> records;
    // 36 means three bare positions; the colour and confidence files use 48, giving each vertex 4
    // more bytes. ReadRaw sets it.
    std::size_t recordSize = 36;

    // Whole records only: 108 bytes of 36-byte records give 3.
    std::size_t Count() const { return records.size() / recordSize; }
    // Copies the 12 bytes at vertex k of record t; with 48-byte records, t = 1 and k = 2 start at
    // 48 + 2 * 16 = 80.
    Point3 Vertex(std::size_t t, int k) const
    {
        Point3 p;
        std::memcpy(&p, records.data() + t * recordSize + static_cast<std::size_t>(k) * (recordSize / 3), 12);
        return p;
    }
    // The bytes right after vertex k's position; in 48-byte records these are the 4 bytes the
    // colour test reads as r, g, b, 255 and the confidence test reads as a float.
    const unsigned char* Extra(std::size_t t, int k) const { return records.data() + t * recordSize + static_cast<std::size_t>(k) * (recordSize / 3) + 12; }
};

// Reads a whole raw file; a file shorter than the header fails the expectation and yields an empty
// Raw, so callers see Count() 0 instead of reading past the buffer.
Raw ReadRaw(const std::string& path, std::size_t recordSize)
{
    const auto bytes = testutil::ReadFile(path);
    Raw r;
    r.recordSize = recordSize;
    EXPECT_GE(bytes.size(), 28u) << path;
    if (bytes.size() < 28) return r;
    // The header is taken as the file's first 28 bytes; everything after them is records.
    std::memcpy(&r.header, bytes.data(), 28);
    r.records.assign(bytes.begin() + 28, bytes.end());
    // A trailing partial record fails here, and the header's count must equal the records actually
    // present, so a stale count is caught too.
    EXPECT_EQ(r.records.size() % recordSize, 0u);
    EXPECT_EQ(static_cast<std::size_t>(r.header.count), r.Count()) << path;
    return r;
}

// Vertex positions of a triangle, as x coordinates (the fixtures give each vertex i the x = i).
std::vector<float> Xs(const Raw& r, std::size_t t) { return {r.Vertex(t, 0).x, r.Vertex(t, 1).x, r.Vertex(t, 2).x}; }

// An ascii mesh whose vertex i lies at (i, i / 10, 0.5), so a record names its vertices by x.
std::string AsciiMesh(int vertices, const std::vector<std::string>& faces, const std::string& element = "face",
                      const std::string& list = "list uchar int vertex_indices", const std::string& xType = "float")
{
    // Every property is declared apart from x's type, the element's name and its list, so a test
    // can build headers the loaders refuse (a double x) or that need the strip loader
    // ("tristrips").
    std::string s = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(vertices) + "\nproperty " + xType +
                    " x\nproperty float y\nproperty float z\nelement " + element + " " + std::to_string(faces.size()) +
                    "\nproperty " + list + "\nend_header\n";
    // Vertex i prints as, for example, "3 0.300000 0.5", so records name their vertices by x and
    // every box has z = 0.5.
    for (int i = 0; i < vertices; ++i) s += std::to_string(i) + " " + std::to_string(i / 10.0) + " 0.5\n";
    // Faces are written verbatim, which lets tests give short, empty, negative or out-of-range
    // lists.
    for (const std::string& f : faces) s += f + "\n";
    return s;
}

// The names of the "Reading Mesh" lines, in order.
std::vector<std::string> MeshesRead(const std::string& out)
{
    std::vector<std::string> names;
    // Captures everything after "Reading Mesh " up to the newline, so leading and trailing spaces
    // in a name survive; the configuration test depends on this for " ab" and " x.ply ".
    const std::regex line("Reading Mesh ([^\n]*)\n");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
        names.push_back((*it)[1]);
    return names;
}

// Each run starts in an empty directory, so no mesh is read and any output file holds a header
// only.
TEST(QuorlanCommandLine, OptionsAndTheirMessages)
{
    // Status 255 means the options were refused, 1 a completed run. Per the rows, "-cq" and
    // "-color" both act as -c alone, while "-q -c" writes the confidence file. The -x numbers are
    // read by their leading digits ("1.5abc" is 1.5, "3e1" is 30, "x" is 0), and an inverted box
    // is accepted. An empty grid range still writes mesh.raw, and "a.PLY" is taken as a
    // configuration file.
    struct Case {
        const char* args;
        int status;
        std::string out;
        // Null means none of mesh.raw, mesh.craw or mesh.qraw may exist: those runs stop before
        // writing anything.
        const char* output;  // the file the run leaves, or null
    } cases[] = {
        {"", 1, Usage, nullptr},
        {"-z", 255, " Unknown Option '-z'\n", nullptr},
        {"-c -", 255, " Using Color\n Unknown Option '-'\n", nullptr},
        {"-x 0 0 0 1 1", 255, " Option '-x' needs 6 numbers\n", nullptr},
        {"-o tiles 0 0 0 1 1", 255, " Option '-o' needs 7 numbers\n", nullptr},
        {"-cq", 1, " Using Color\nScanned 0 vertex and 0 faces in <t>\n", "mesh.craw"},
        {"-color", 1, " Using Color\nScanned 0 vertex and 0 faces in <t>\n", "mesh.craw"},
        {"-q -c", 1, " Using Confidence\n Using Color\nScanned 0 vertex and 0 faces in <t>\n", "mesh.qraw"},
        {"-x 0 0 0 1 1 1", 1, "Clipping input mesh with box (0.00 0.00 0.00)-(1.00 1.00 1.00)\nScanned 0 vertex and 0 faces in <t>\n", "mesh.raw"},
        {"-x 1.5abc -2 3e1 x 7 .25", 1, "Clipping input mesh with box (1.50 -2.00 30.00)-(0.00 7.00 0.25)\nScanned 0 vertex and 0 faces in <t>\n", "mesh.raw"},
        {"-o tiles 0 0 0 -1 0 0", 1, "Reading tiles (0 0 0)-(-1 0 0)\nReading from basename tiles\n\nEnded\n Wrote 0 triangles\nScanned 0 vertex and 0 faces in <t>\n", "mesh.raw"},
        {"a.PLY", 255, "Unable to open Configuration file a.PLY\n", nullptr},
    };
    for (const Case& c : cases) {
        // Each case gets its own directory named by its index, so a file left by one case cannot
        // satisfy another's checks.
        const std::string dir = testutil::ScratchDir() + "/" + std::to_string(&c - cases);
        std::filesystem::create_directories(dir);
        const auto r = Quorlan(dir, c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        EXPECT_EQ(MaskTiming(r.out), c.out) << c.args;
        for (const char* name : {"mesh.raw", "mesh.craw", "mesh.qraw"}) {
            // Exactly the named output must exist; the other two names must be absent.
            const bool expected = c.output && std::strcmp(c.output, name) == 0;
            EXPECT_EQ(testutil::Exists(dir + "/" + name), expected) << c.args << " " << name;
        }
        if (c.output) {
            const auto bytes = testutil::ReadFile(dir + "/" + c.output);
            // A run with no triangles writes only the 28-byte header.
            ASSERT_EQ(bytes.size(), 28u) << c.args;
            RawFileHeader h;
            std::memcpy(&h, bytes.data(), 28);
            EXPECT_EQ(h.count, 0);
            EXPECT_TRUE(h.box.IsEmpty());
            // The empty box is stored with min.x 1 and max.x -1, checked by value so any change to
            // that convention shows.
            EXPECT_EQ(h.box.min.x, 1.0f);
            EXPECT_EQ(h.box.max.x, -1.0f);
        }
    }
}

// a.ply holds a triangle and a quad, and missing.ply does not exist; the run still finishes, with
// status 3.
TEST(QuorlanMeshList, WholeTranscriptOfASmallRun)
{
    const std::string dir = testutil::ScratchDir();
    WriteText(dir + "/a.ply", AsciiMesh(4, {"3 0 1 2", "4 0 1 2 3"}));
    const auto r = Quorlan(dir, "a.ply missing.ply");
    EXPECT_EQ(r.status, 3) << "missing.ply is lost";
    // The quad is counted as 1 non-triangular face among the 3 triangles produced. The error for
    // missing.ply is printed twice, and the box line after it repeats the unchanged running box.
    // Only a.ply's 4 vertices are counted.
    EXPECT_EQ(MaskTiming(r.out),
              "Reading Mesh a.ply\nv:4 \nf:2 \n1 non triangular faces on 3\n(0.00 0.00 0.50)-(3.00 0.30 0.50)\n"
              "Reading Mesh missing.ply\nError Unable to open Ply file missing.ply\nError Unable to open Ply file missing.ply\n"
              "(0.00 0.00 0.50)-(3.00 0.30 0.50)\nScanned 4 vertex and 3 faces in <t>\n");
    const Raw raw = ReadRaw(dir + "/mesh.raw", 36);
    ASSERT_EQ(raw.Count(), 3u);
    EXPECT_EQ(Xs(raw, 0), (std::vector<float>{0, 1, 2}));
    // The quad 0 1 2 3 fans from its first index into (0 1 2) and (0 2 3).
    EXPECT_EQ(Xs(raw, 1), (std::vector<float>{0, 1, 2}));
    EXPECT_EQ(Xs(raw, 2), (std::vector<float>{0, 2, 3}));
    EXPECT_EQ(raw.header.box.max.x, 3.0f);
    EXPECT_EQ(raw.header.box.min.z, 0.5f);
}

// Of the five faces, the quad, the one- and two-index faces, the 255-index face and the empty face
// all count as non-triangular, giving "5 non triangular faces on 255" for 2 + 253 triangles.
TEST(QuorlanMeshList, FacesOfEverySize)
{
    // A quad is a fan of two triangles; faces of one or two vertices yield
    // nothing but count as non-triangular; a face of 255 indices is a fan of 253.
    std::string big = "255";
    // 255 indices, the most a uchar count allows, numbered 0 to 254; 300 vertices keep every index
    // in range.
    for (int i = 0; i < 255; ++i) big.append(" ").append(std::to_string(i));
    const std::string dir = testutil::ScratchDir();
    WriteText(dir + "/a.ply", AsciiMesh(300, {"4 10 11 12 13", "1 5", "2 5 6", big, "0"}));
    const auto r = Quorlan(dir, "a.ply");
    EXPECT_NE(r.out.find("f:5 \n5 non triangular faces on 255\n"), std::string::npos) << r.out;
    const Raw raw = ReadRaw(dir + "/mesh.raw", 36);
    ASSERT_EQ(raw.Count(), 255u);
    EXPECT_EQ(Xs(raw, 0), (std::vector<float>{10, 11, 12}));
    EXPECT_EQ(Xs(raw, 1), (std::vector<float>{10, 12, 13}));
    // Record 2 starts the big fan, since records 0 and 1 come from the quad; its last triangle is
    // (0 253 254).
    EXPECT_EQ(Xs(raw, 2), (std::vector<float>{0, 1, 2}));
    EXPECT_EQ(Xs(raw, 254), (std::vector<float>{0, 253, 254}));
}

// The face loader refuses s.ply first, printing the required-elements error, and the strip loader
// then reads it.
TEST(QuorlanMeshList, Strips)
{
    const std::string dir = testutil::ScratchDir();
    WriteText(dir + "/s.ply", AsciiMesh(8, {"5 0 1 2 3 4", "7 0 1 2 -1 5 6 7", "2 0 1"}, "tristrips", "list int int vertex_indices"));
    const auto r = Quorlan(dir, "s.ply");
    // The "Converted" figure is the running total: 3 after the first strip, 5 after the second,
    // and still 5 after "2 0 1", which yields no triangle.
    EXPECT_EQ(MaskTiming(r.out),
              "Reading Mesh s.ply\nError Ply file has not one of the required elements\nv:8 \ntristrip:3 \n"
              "Read 5 indexes \nConverted tristrip into 3 triangles\nRead 7 indexes \nConverted tristrip into 5 triangles\n"
              "Read 2 indexes \nConverted tristrip into 5 triangles\n(0.00 0.00 0.50)-(7.00 0.70 0.50)\n"
              "Scanned 8 vertex and 5 faces in <t>\n")
        << r.out;
    const Raw raw = ReadRaw(dir + "/mesh.raw", 36);
    ASSERT_EQ(raw.Count(), 5u);
    EXPECT_EQ(Xs(raw, 0), (std::vector<float>{0, 1, 2}));
    // Every second triangle of a strip swaps its first two indices: 0 1 2 3 4 gives (0 1 2), (2 1
    // 3), (2 3 4).
    EXPECT_EQ(Xs(raw, 1), (std::vector<float>{2, 1, 3}));
    EXPECT_EQ(Xs(raw, 2), (std::vector<float>{2, 3, 4}));
    // The -1 restarts the strip, so 0 1 2 -1 5 6 7 gives (0 1 2) and (5 6 7) and none that crosses
    // the break.
    EXPECT_EQ(Xs(raw, 3), (std::vector<float>{0, 1, 2}));
    EXPECT_EQ(Xs(raw, 4), (std::vector<float>{5, 6, 7}));
}

TEST(QuorlanMeshList, BadIndicesAbandonTheFile)
{
    // Status 3: m.ply was abandoned; 1: it was read whole.
    struct Case {
        // mesh is written as m.ply and read before good.ply; kept counts m.ply's triangles written
        // before its first bad one. The warning gives the triangle's index in that mesh and its
        // three indices: "2 0 7" shows as (0 7 -1). A strip 0 1 2 4 keeps (0 1 2) and stops at (2
        // 1 4). In 0 1 2 -1 -1 3 2 the second -1 is read as an index, giving (-1 3 2).
        std::string mesh;
        std::string warning;
        std::size_t kept;
        int status;
    } cases[] = {
        {AsciiMesh(4, {"3 0 1 2", "3 0 1 4", "3 0 1 2"}), "Warning out of range indexes 1(0 1 4) in m.ply", 1, 3},
        {AsciiMesh(4, {"3 -1 1 2"}), "Warning out of range indexes 0(-1 1 2) in m.ply", 0, 3},
        {AsciiMesh(4, {"2 0 7"}), "Warning out of range indexes 0(0 7 -1) in m.ply", 0, 3},
        {AsciiMesh(4, {"5 0 1 2 3 0", "3 0 1 2"}, "tristrips", "list int int vertex_indices"), "", 4, 1},
        {AsciiMesh(4, {"4 0 1 2 4"}, "tristrips", "list int int vertex_indices"), "Warning out of range indexes 1(2 1 4) in m.ply", 1, 3},
        {AsciiMesh(4, {"4 -1 0 1 2"}, "tristrips", "list int int vertex_indices"), "Warning out of range indexes 0(-1 0 1) in m.ply", 0, 3},
        {AsciiMesh(4, {"7 0 1 2 -1 -1 3 2"}, "tristrips", "list int int vertex_indices"), "Warning out of range indexes 1(-1 3 2) in m.ply", 1, 3},
    };
    // Each case runs in its own numbered directory holding its own m.ply and good.ply.
    for (const Case& c : cases) {
        const std::string dir = testutil::ScratchDir() + "/" + std::to_string(&c - cases);
        std::filesystem::create_directories(dir);
        WriteText(dir + "/m.ply", c.mesh);
        WriteText(dir + "/good.ply", AsciiMesh(3, {"3 0 1 2"}));
        const auto r = Quorlan(dir, "m.ply good.ply");
        EXPECT_EQ(r.status, c.status) << c.mesh;
        // Cases with no warning have nothing to look for.
        if (!c.warning.empty()) {
            EXPECT_NE(r.out.find(c.warning), std::string::npos) << r.out;
        }
        const Raw raw = ReadRaw(dir + "/mesh.raw", 36);
        // good.ply's one triangle always follows, so the file holds kept + 1 records even when
        // m.ply was abandoned.
        EXPECT_EQ(raw.Count(), c.kept + 1) << c.mesh << r.out;
        // The final count printed must agree with the records in the file.
        EXPECT_NE(r.out.find("and " + std::to_string(c.kept + 1) + " faces"), std::string::npos) << r.out;
    }
}

TEST(QuorlanMeshList, StatusSaysWhetherEveryNamedMeshWasRead)
{
    // Beside good.ply (one triangle) and s.ply (a strip mesh of one triangle),
    // each kind of mesh that neither loader can read: the run still reads the
    // next name and writes a sound raw file, but ends with 3 instead of 1. A
    // tile grid may have holes, so its status stays 1 whatever a tile holds.
    const std::string strips = "list int int vertex_indices";
    // Declares three 12-byte vertices (36 bytes) and a face; the case appends only 20 zero bytes,
    // so the vertices end early.
    const std::string binaryHeader = "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\n"
                                     "property float y\nproperty float z\nelement face 1\n"
                                     "property list uchar int vertex_indices\nend_header\n";
    std::string corrupt = AsciiMesh(3, {"3 0 1 2"});
    // Replaces the start of vertex 1's line, "1 0.100000 0.5", so its y reads "abc00000" and the
    // vertex is not a number.
    corrupt.replace(corrupt.find("1 0.1"), 5, "1 abc");
    // Status 3 means a named mesh was lost; kept counts the triangles written in all.
    struct Case {
        const char* what;
        std::string bad;   // the bad mesh written as bad.ply, or empty for none
        std::string args;
        int status;
        std::size_t kept;  // triangles in the raw file
        std::string says;  // a line the bad mesh prints
    } cases[] = {
        {"cannot be opened", "", "missing.ply good.ply", 3, 1, "Error Unable to open Ply file missing.ply\n"},
        {"no polygon element",
         "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nproperty float z\nend_header\n0 0 0\n",
         "bad.ply good.ply", 3, 1, "Error Ply file has not one of the required elements\nError Ply file has not one"},
        {"x of another type", AsciiMesh(3, {"3 0 1 2"}, "face", "list uchar int vertex_indices", "double"),
         "good.ply bad.ply", 3, 1, "Error Ply file has not one of the required elements\n"},
        {"face index out of range", AsciiMesh(4, {"3 0 1 2", "3 0 1 4"}), "bad.ply good.ply", 3, 2,
         "Warning out of range indexes 1(0 1 4) in bad.ply"},
        {"strip index out of range", AsciiMesh(4, {"3 0 1 2", "3 0 1 4"}, "tristrips", strips), "good.ply bad.ply", 3, 2,
         "Warning out of range indexes 1(0 1 4) in bad.ply"},
        {"faces cut short", AsciiMesh(3, {"3 0 1 2", "3 0 1"}), "bad.ply good.ply", 3, 2,
         "Error Ply file bad.ply is truncated or corrupt\n"},
        {"binary vertices cut short", binaryHeader + std::string(20, '\0'), "bad.ply good.ply", 3, 1,
         "Error Ply file bad.ply is truncated or corrupt\n"},
        {"a vertex that is not a number", corrupt, "bad.ply good.ply", 3, 1, "Error Ply file bad.ply is truncated or corrupt\n"},
        {"through a configuration file", "", "list.txt", 3, 1, "Error Unable to open Ply file missing.ply\n"},
        {"every mesh read", "", "good.ply s.ply", 1, 2, ""},
        {"every mesh read, clipped away", "", "-x 5 5 5 6 6 6 good.ply", 1, 0, ""},
        {"a grid with holes", "", "-o t 0 0 0 1 1 1", 1, 1, "Error Unable to open Ply file t_0_0_1.ply\n"},
        {"a grid with a bad tile", AsciiMesh(4, {"3 0 1 4"}), "-o t 0 0 0 1 1 1", 1, 1, "Warning out of range indexes 0(0 1 4)"},
    };
    // SCOPED_TRACE labels every failure with the case's name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = testutil::ScratchDir() + "/" + std::to_string(&c - cases);
        std::filesystem::create_directories(dir);
        // Every case sees the same good.ply, strip mesh s.ply, list.txt naming good.ply and
        // missing.ply, and grid tile t_0_0_0.ply.
        WriteText(dir + "/good.ply", AsciiMesh(3, {"3 0 1 2"}));
        WriteText(dir + "/s.ply", AsciiMesh(3, {"3 0 1 2"}, "tristrips", strips));
        WriteText(dir + "/list.txt", "good.ply\nmissing.ply\n");
        WriteText(dir + "/t_0_0_0.ply", AsciiMesh(3, {"3 0 1 2"}));
        if (!c.bad.empty()) {
            WriteText(dir + "/bad.ply", c.bad);
            // The bad mesh also becomes tile (1, 0, 0), so the grid case with a bad tile reads it.
            WriteText(dir + "/t_1_0_0.ply", c.bad);
        }
        const auto r = Quorlan(dir, c.args);
        EXPECT_EQ(r.status, c.status) << r.out;
        // An empty line to look for is found in any output.
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        const Raw raw = ReadRaw(dir + "/mesh.raw", 36);
        ASSERT_EQ(raw.Count(), c.kept);
        if (c.kept > 0) {
            EXPECT_EQ(Xs(raw, 0), (std::vector<float>{0, 1, 2}));
        }
        // The last line's face count must match the raw file.
        EXPECT_TRUE(testutil::EndsWith(MaskTiming(r.out), " and " + std::to_string(c.kept) + " faces in <t>\n")) << r.out;
    }
}

// Vertex 1 lies exactly on x = 1, vertex 2 just past it, and both faces use vertices 0 and 3,
// which lie inside the box.
TEST(QuorlanMeshList, ClipBoxIncludesItsBounds)
{
    const std::string dir = testutil::ScratchDir();
    std::string s = "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
                    "element face 2\nproperty list uchar int vertex_indices\nend_header\n"
                    "0 0 0\n1 0.5 0.5\n1.0001 0.5 0.5\n0.5 1 1\n3 0 1 3\n3 0 2 3\n";
    WriteText(dir + "/c.ply", s);
    const auto r = Quorlan(dir, "-x 0 0 0 1 1 1 c.ply");
    // The face using vertex 2 is discarded although its other two vertices lie inside, so a face
    // is kept only when all three vertices are in the box, bounds included. The resulting box is
    // the mesh box cut by the clip box.
    EXPECT_NE(r.out.find("f:2 \nDiscarded 1 faces on 2\nresulting BBox (0.00 0.00 0.00)-(1.00 1.00 1.00)\n(0.00 0.00 0.00)-(1.00 1.00 1.00)\n"),
              std::string::npos)
        << r.out;
    const Raw raw = ReadRaw(dir + "/mesh.raw", 36);
    ASSERT_EQ(raw.Count(), 1u);
    EXPECT_EQ(raw.Vertex(0, 1).x, 1.0f);
    EXPECT_EQ(raw.header.box.max.x, 1.0f) << "the header box is cut by the clip box";

    // A clip box the mesh does not meet leaves no face and an empty header box, not the vertices'
    // box.
    const auto away = Quorlan(dir, "-x 5 5 5 6 6 6 c.ply");
    const Raw none = ReadRaw(dir + "/mesh.raw", 36);
    EXPECT_EQ(none.Count(), 0u);
    EXPECT_TRUE(none.header.box.IsEmpty());
    EXPECT_EQ(none.header.box.min.x, 1.0f);
}

// Vertex 1 has colour 40 50 60 and vertex 2 confidence 0.5; each option writes its own 48-byte
// records.
TEST(QuorlanMeshList, ColourAndConfidence)
{
    const std::string dir = testutil::ScratchDir();
    const std::string s = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                          "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty float confidence\n"
                          "element face 1\nproperty list uchar int vertex_indices\nend_header\n"
                          "0 0 0 10 20 30 0.25\n1 0 0 40 50 60 0.75\n0 1 0 70 80 90 0.5\n3 0 1 2\n";
    WriteText(dir + "/m.ply", s);
    auto r = Quorlan(dir, "-c m.ply");
    const Raw colour = ReadRaw(dir + "/mesh.craw", 48);
    ASSERT_EQ(colour.Count(), 1u);
    // Colour is stored as four bytes, the fourth always 255 here.
    EXPECT_EQ(std::vector<unsigned char>(colour.Extra(0, 1), colour.Extra(0, 1) + 4), (std::vector<unsigned char>{40, 50, 60, 255}));
    r = Quorlan(dir, "-q m.ply");
    // The confidence range is the least and greatest confidence read: 0.25 and 0.75.
    EXPECT_NE(r.out.find("Confidence Range 0.250000 0.750000\n"), std::string::npos) << r.out;
    const Raw conf = ReadRaw(dir + "/mesh.qraw", 48);
    float c;
    std::memcpy(&c, conf.Extra(0, 2), 4);
    EXPECT_EQ(c, 0.5f);

    // A mesh without colour or confidence properties gets an error line for whichever option asked
    // for them.
    WriteText(dir + "/plain.ply", AsciiMesh(3, {"3 0 1 2"}));
    r = Quorlan(dir, "-c plain.ply");
    EXPECT_NE(r.out.find("Error Ply file has not per vertex Color \n"), std::string::npos);
    r = Quorlan(dir, "-q plain.ply");
    EXPECT_NE(r.out.find("Error Ply file has not per vertex Confidence \n"), std::string::npos);
}

// d.ply is refused for its double x, printing the error twice, and u.ply has 20 vertices but uses
// only three.
TEST(QuorlanMeshList, RefusedHeadersAndUnusedVertices)
{
    const std::string dir = testutil::ScratchDir();
    WriteText(dir + "/d.ply", AsciiMesh(3, {"3 0 1 2"}, "face", "list uchar int vertex_indices", "double"));
    WriteText(dir + "/u.ply", AsciiMesh(20, {"3 0 1 2"}));
    const auto r = Quorlan(dir, "d.ply u.ply");
    EXPECT_NE(r.out.find("Reading Mesh d.ply\nError Ply file has not one of the required elements\nError Ply file has not one of the required elements\n"),
              std::string::npos)
        << r.out;
    const Raw raw = ReadRaw(dir + "/mesh.raw", 36);
    EXPECT_EQ(raw.Count(), 1u);
    // Unused vertices still widen the box to x = 19, and only u.ply's 20 vertices are counted.
    EXPECT_EQ(raw.header.box.max.x, 19.0f) << "vertices no face uses still grow the box";
    EXPECT_NE(r.out.find("Scanned 20 vertex and 1 faces"), std::string::npos);
}

// Files named "ab", " x.ply " with its spaces, and m.conf, each holding one triangle.
TEST(QuorlanConfigurationFile, LinesAndNames)
{
    const std::string dir = testutil::ScratchDir();
    WriteText(dir + "/ab", AsciiMesh(3, {"3 0 1 2"}));
    WriteText(dir + "/ x.ply ", AsciiMesh(3, {"3 0 1 2"}));
    WriteText(dir + "/m.conf", AsciiMesh(3, {"3 0 1 2"}));
    // Per the expected list, "ab\r" is read as "ab", " ab" keeps its space, and "a", the empty
    // line and the final "ab" with no newline after it are not read at all. m.conf is read as a
    // mesh, so inside a list the extension does not matter.
    WriteText(dir + "/list.txt", "ab\r\na\n\n ab\nm.conf\n x.ply \nab");
    const auto r = Quorlan(dir, "list.txt");
    // " ab" is tried and fails, making the status 3, while the other three meshes give three
    // triangles.
    EXPECT_EQ(r.status, 3) << "\" ab\" names no file";
    const std::vector<std::string> read = MeshesRead(r.out);
    EXPECT_EQ(read, (std::vector<std::string>{"ab", " ab", "m.conf", " x.ply "}));
    EXPECT_EQ(ReadRaw(dir + "/mesh.raw", 36).Count(), 3u);

    WriteText(dir + "/empty.conf", "");
    // An empty list prints only the final line and writes a header-only file.
    EXPECT_EQ(MaskTiming(Quorlan(dir, "empty.conf").out), "Scanned 0 vertex and 0 faces in <t>\n");
    EXPECT_EQ(testutil::ReadFile(dir + "/mesh.raw").size(), 28u);
}

TEST(QuorlanTileGrid, VisitsTilesInOrderAndClipsEachToItsBox)
{
    const std::string dir = testutil::ScratchDir();
    // Tile (0,0,0) and tile (1,0,0) both hold a triangle on their common face x = 100.
    const std::string shared = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                               "element face 1\nproperty list uchar int vertex_indices\nend_header\n100 1 1\n100 2 1\n100 1 2\n3 0 1 2\n";
    WriteText(dir + "/t_0_0_0.ply", shared);
    WriteText(dir + "/t_1_0_0.ply", shared);
    // This tile's triangle runs from x = -50 to 150, beyond its own tile's box on both sides.
    WriteText(dir + "/t_-1_0_0.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                                     "element face 1\nproperty list uchar int vertex_indices\nend_header\n-50 1 1\n-50 2 1\n150 1 2\n3 0 1 2\n");
    const auto r = Quorlan(dir, "-x 0 0 0 0 0 0 -o t -1 0 0 1 0 1");
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> read = MeshesRead(r.out);
    // Tiles are visited with x in the outer loop and z in the inner; tiles that do not exist are
    // still tried and named.
    EXPECT_EQ(read, (std::vector<std::string>{"t_-1_0_0.ply", "t_-1_0_1.ply", "t_0_0_0.ply", "t_0_0_1.ply", "t_1_0_0.ply", "t_1_0_1.ply"}));
    // A missing tile still prints the running box, already widened by tile (-1, 0, 0)'s vertices,
    // and its own tile box.
    EXPECT_NE(r.out.find("Reading Mesh t_-1_0_1.ply\nError Unable to open Ply file t_-1_0_1.ply\n BB (-50.00 1.00 1.00)-(150.00 2.00 2.00)\nMBB (-100.00 0.00 100.00)-(0.00 100.00 200.00)\n"),
              std::string::npos)
        << r.out;
    // Three tiles of three vertices each give 9 vertices.
    EXPECT_TRUE(testutil::EndsWith(MaskTiming(r.out), "\nEnded\n Wrote 2 triangles\nScanned 9 vertex and 2 faces in <t>\n")) << r.out;
    const Raw raw = ReadRaw(dir + "/mesh.raw", 36);
    // The triangle at x = 100 lies inside both adjacent tile boxes, bounds included, and is
    // written twice; the crossing one fits neither box.
    EXPECT_EQ(raw.Count(), 2u) << "the boundary triangle is kept by both tiles; the crossing one by neither";
    // Unlike -x, the grid leaves the header box uncut, so it reaches the crossing triangle's -50
    // and 150.
    EXPECT_EQ(raw.header.box.min.x, -50.0f) << "the header box is the running box";
    EXPECT_EQ(raw.header.box.max.x, 150.0f);
}

TEST(QuorlanMeshList, GeneratedMeshesGiveTheSameRecordsAsTheGenerator)
{
    // The generator writes the same torus as raw triangles and as PLY; every
    // format, face layout and variant must come back byte for byte.
    struct Case {
        const char* plyOptions;
        const char* quorlanOptions;
        const char* raw;
    } cases[] = {
        {"--format le", "", "mesh.raw"},
        {"--format be --faces quad", "", "mesh.raw"},
        {"--format ascii", "", "mesh.raw"},
        {"--format le --colour --confidence --faces quad", "-c", "mesh.craw"},
        {"--format ascii --colour --confidence", "-q", "mesh.qraw"},
        {"--format be --colour --confidence", "-c -q", "mesh.qraw"},
    };
    for (const Case& c : cases) {
        const std::string dir = testutil::ScratchDir() + "/" + std::to_string(&c - cases);
        std::filesystem::create_directories(dir);
        // The generator writes m.ply in the case's format, layout and variant.
        ASSERT_EQ(testutil::Run(dir, std::string(MESHGEN_PATH) + " --triangles 5000 " + c.plyOptions + " m.ply").status, 0);
        // c.raw + 4 skips "mesh", so the generator also writes the expected records as
        // expected.raw, expected.craw or expected.qraw.
        ASSERT_EQ(testutil::Run(dir, std::string(MESHGEN_PATH) + " --triangles 5000 expected" + (c.raw + 4)).status, 0);
        const auto r = Quorlan(dir, std::string(c.quorlanOptions) + " m.ply");
        EXPECT_EQ(r.status, 1) << r.out;
        // The program's output must equal the generator's file byte for byte, header included.
        EXPECT_EQ(testutil::ReadFile(dir + "/" + c.raw), testutil::ReadFile(dir + "/expected" + (c.raw + 4))) << c.plyOptions;
    }
}

TEST(QuorlanMeshList, TruncatedFilesNeverGiveGarbage)
{
    // Cut a binary and an ascii mesh at many lengths: every run must end
    // cleanly, keep only whole faces of the vertices read, and stay consistent.
    for (const char* format : {"le", "ascii"}) {
        const std::string dir = testutil::ScratchDir() + "/" + format;
        std::filesystem::create_directories(dir);
        ASSERT_EQ(testutil::Run(dir, std::string(MESHGEN_PATH) + " --triangles 200 --format " + format + " full.ply").status, 0);
        const auto full = testutil::ReadFile(dir + "/full.ply");
        // The data starts right after "end_header\n", 11 characters past where it is found.
        const std::size_t header = std::string(full.begin(), full.end()).find("end_header\n") + 11;
        // About 38 cuts from no data up to just before the end; the whole file is never used, so
        // every run sees a truncated mesh.
        for (std::size_t length = header; length < full.size(); length += (full.size() - header) / 37 + 1) {
            testutil::WriteFile(dir + "/cut.ply", full.data(), length);
            const auto r = Quorlan(dir, "cut.ply");
            // ASSERT stops the loop at the first length that fails, keeping the report short.
            ASSERT_EQ(r.status, 3) << length;
            EXPECT_NE(r.out.find("Error Ply file cut.ply is truncated or corrupt\n"), std::string::npos) << length << r.out;
            const Raw raw = ReadRaw(dir + "/mesh.raw", 36);
            // The face count printed must match the records written.
            EXPECT_NE(r.out.find("and " + std::to_string(raw.Count()) + " faces"), std::string::npos) << length << r.out;
            for (std::size_t t = 0; t < raw.Count(); ++t)
                for (int k = 0; k < 3; ++k) ASSERT_TRUE(std::abs(raw.Vertex(t, k).x) < 2) << length;
        }
    }
}

TEST(QuorlanMeshList, TriangleShortcutReadsAsTheGeneralReader)
{
    // Little-endian faces of three ints counted by a uchar take a shortcut;
    // big-endian ones never do. The same mesh in both orders, whole and cut
    // at many lengths, with triangles, quads and a mix, must give the same
    // text and the same raw file.
    const char* meshes[] = {"--triangles 300", "--triangles 301 --faces quad", "--triangles 300 --shape soup"};
    for (const char* mesh : meshes) {
        const std::string dir = testutil::ScratchDir() + "/" + std::to_string(&mesh - meshes);
        // Index 0 holds the little-endian file, index 1 the big-endian one.
        std::vector<unsigned char> data[2];
        std::size_t header[2];
        const char* formats[2] = {"le", "be"};
        for (int f = 0; f < 2; ++f) {
            std::filesystem::create_directories(dir + "/" + formats[f]);
            ASSERT_EQ(testutil::Run(dir, std::string(MESHGEN_PATH) + " " + mesh + " --format " + formats[f] + " " + formats[f] + ".ply").status, 0);
            data[f] = testutil::ReadFile(dir + "/" + formats[f] + ".ply");
            header[f] = std::string(data[f].begin(), data[f].end()).find("end_header\n") + 11;
        }
        const std::size_t body = data[0].size() - header[0];
        // The two files differ only in byte order, so their data sizes must match.
        ASSERT_EQ(body, data[1].size() - header[1]);
        const std::size_t step = body / 41 + 1;
        // If the next step would overshoot, the cut lands exactly on body, so the whole file is
        // always tried last. With body 100 and step 3 the cuts are 0, 3, ... 99, then 100, and 100
        // + 3 ends the loop.
        for (std::size_t cut = 0; cut <= body; cut += cut + step > body && cut < body ? body - cut : step) {
            std::string out[2];
            for (int f = 0; f < 2; ++f) {
                const std::string run = dir + "/" + formats[f];
                testutil::WriteFile(run + "/cut.ply", data[f].data(), header[f] + cut);
                out[f] = MaskTiming(Quorlan(run, "cut.ply").out);
            }
            // Text and raw file must match at every cut, so the shortcut must stop and report
            // exactly where the general reader does.
            ASSERT_EQ(out[0], out[1]) << mesh << ", " << cut << " bytes of data";
            ASSERT_EQ(testutil::ReadFile(dir + "/le/mesh.raw"), testutil::ReadFile(dir + "/be/mesh.raw")) << mesh << ", " << cut;
        }
    }
}

TEST(QuorlanMeshList, ImpossibleVertexCountIsRefusedBeforeReading)
{
    const std::string dir = testutil::ScratchDir();
    std::string s = "ply\nformat binary_little_endian 1.0\nelement vertex 2000000000\nproperty float x\nproperty float y\n"
                    "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n";
    // 24 zero bytes, nowhere near the 24 billion bytes the declared vertices would need.
    s.append(24, '\0');
    WriteText(dir + "/big.ply", s);
    const auto r = Quorlan(dir, "big.ply");
    EXPECT_EQ(r.status, 3);
    // The count is printed and then refused at once, so no vertex is read.
    EXPECT_NE(r.out.find("v:2000000000 \nError Ply file big.ply is truncated or corrupt\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Scanned 0 vertex and 0 faces"), std::string::npos) << r.out;
    // No vertex grew the box, so it stays empty.
    EXPECT_TRUE(ReadRaw(dir + "/mesh.raw", 36).header.box.IsEmpty()) << "the running box did not grow";
}

TEST(QuorlanMeshList, AsciiVerticesAreReadUntilTheirDataEnds)
{
    // Five vertices declared, three present: the three grow the box, the mesh
    // is abandoned before any face, and the vertex count does not grow.
    const std::string dir = testutil::ScratchDir();
    // The three vertices present reach x 4, y 5 and z 2.
    WriteText(dir + "/short.ply", "ply\nformat ascii 1.0\nelement vertex 5\nproperty float x\nproperty float y\nproperty float z\n"
                                  "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n4 1 1\n2 5 2\n");
    const auto r = Quorlan(dir, "short.ply");
    EXPECT_NE(r.out.find("v:5 \nError Ply file short.ply is truncated or corrupt\n"), std::string::npos) << r.out;
    // The box already holds the three vertices read, while the vertex count printed stays 0.
    EXPECT_NE(r.out.find("(0.00 0.00 0.00)-(4.00 5.00 2.00)\nScanned 0 vertex and 0 faces"), std::string::npos) << r.out;
    const Raw raw = ReadRaw(dir + "/mesh.raw", 36);
    EXPECT_EQ(raw.Count(), 0u);
    EXPECT_EQ(raw.header.box.max.y, 5.0f);
}

TEST(QuorlanMeshList, OtherElementsBeforeTheMeshAreSkipped)
{
    const std::string dir = testutil::ScratchDir();
    // The camera element, with a list property, comes first: "7 2 1 1" is a = 7 with a list of 2,
    // and "8 0" has an empty list. The extra element after the faces has no data line.
    const std::string s = "ply\nformat ascii 1.0\nelement camera 2\nproperty float a\nproperty list uchar int b\n"
                          "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                          "element face 1\nproperty list uchar int vertex_indices\nelement extra 1\nproperty int q\nend_header\n"
                          "7 2 1 1\n8 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
    WriteText(dir + "/m.ply", s);
    const auto r = Quorlan(dir, "m.ply");
    // No error is printed although extra's data is missing, so nothing after the face element is
    // read.
    EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
    const Raw raw = ReadRaw(dir + "/mesh.raw", 36);
    ASSERT_EQ(raw.Count(), 1u);
    EXPECT_EQ(Xs(raw, 0), (std::vector<float>{0, 1, 0}));

    // A second vertex element is passed over: the faces use the first one.
    const std::string twice = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                              "element vertex 1\nproperty float x\nproperty float y\nproperty float z\n"
                              "element face 1\nproperty list uchar int vertex_indices\nend_header\n"
                              "0 0 0\n1 0 0\n0 1 0\n9 9 9\n3 2 1 0\n";
    WriteText(dir + "/twice.ply", twice);
    const auto t = Quorlan(dir, "twice.ply");
    const Raw raw2 = ReadRaw(dir + "/mesh.raw", 36);
    ASSERT_EQ(raw2.Count(), 1u) << t.out;
    EXPECT_EQ(Xs(raw2, 0), (std::vector<float>{0, 1, 0}));
    // A box reaching only x = 1 shows that 9 9 9 was never taken as a vertex.
    EXPECT_EQ(raw2.header.box.max.x, 1.0f);
}

TEST(QuorlanMeshList, NonFiniteCoordinatesNeverReachTheRawFile)
{
    // Vertices: 0 (0 0 0), 1 (1 0 0), 2 (nan 0 0), 3 (0 1 0), 4 (1 inf 1),
    // 5 (0 0 -inf), each with a colour and a confidence. Only finite vertices
    // grow the box; a triangle that uses another is neither written nor kept
    // in the count. The same in every record variant.
    const std::string vertices = "0 0 0 1 2 3 0.5\n1 0 0 1 2 3 0.5\nnan 0 0 1 2 3 0.5\n0 1 0 1 2 3 0.5\n1 inf 1 1 2 3 0.5\n0 0 -inf 1 2 3 0.5\n";
    // Builds an ascii mesh over the six vertices above with colour and confidence, plus one given
    // polygon element.
    auto mesh = [&](const std::string& element, const std::string& list, const std::vector<std::string>& polygons) {
        std::string s = "ply\nformat ascii 1.0\nelement vertex 6\nproperty float x\nproperty float y\nproperty float z\n"
                        "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty float confidence\n"
                        "element " + element + " " + std::to_string(polygons.size()) + "\nproperty " + list + "\nend_header\n" + vertices;
        for (const std::string& p : polygons) s += p + "\n";
        return s;
    };
    const std::string faces = "list uchar int vertex_indices", strips = "list int int vertex_indices";
    // The box of the finite vertices 0, 1 and 3 alone.
    const std::string finite = "(0.00 0.00 0.00)-(1.00 1.00 0.00)\n";
    struct Case {
        const char* what;
        std::string ply;
        std::string options;
        std::string transcript;  // of m.ply, from its "v:" line to its box line
        std::size_t kept;
        // Defaults to 1; the cases that end at a bad index set 3.
        int status = 1;  // 3 when m.ply is abandoned
    } cases[] = {
        {"faces", mesh("face", faces, {"3 0 1 3", "3 0 1 2", "4 0 1 3 4", "3 5 5 5"}), "",
         "v:6 \nf:4 \n1 non triangular faces on 5\nDiscarded 3 faces with a coordinate that is not finite\n" + finite, 2},
        {"faces, clipped", mesh("face", faces, {"3 0 1 3", "3 0 2 3", "3 0 1 4"}), "-x 0 0 0 0.5 1 1 ",
         "v:6 \nf:3 \nDiscarded 1 faces on 3\nresulting BBox (0.00 0.00 0.00)-(0.50 1.00 0.00)\n"
         "Discarded 2 faces with a coordinate that is not finite\n" + finite, 0},
        {"faces, all finite", mesh("face", faces, {"3 0 1 3"}), "", "v:6 \nf:1 \n" + finite, 1},
        {"faces, then an index out of range", mesh("face", faces, {"3 0 1 3", "3 0 1 2", "3 0 1 9"}), "",
         "v:6 \nf:3 \nWarning out of range indexes 1(0 1 9) in m.plyError Ply file has not one of the required elements\n" + finite, 1, 3},
        {"strips", mesh("tristrips", strips, {"5 0 1 3 0 4", "3 0 1 2", "3 3 1 0"}), "",
         "v:6 \ntristrip:3 \nRead 5 indexes \nConverted tristrip into 2 triangles\nRead 3 indexes \n"
         "Converted tristrip into 2 triangles\nRead 3 indexes \nConverted tristrip into 3 triangles\n"
         "Discarded 2 faces with a coordinate that is not finite\n" + finite, 3},
        {"strips, then an index out of range", mesh("tristrips", strips, {"3 0 1 2", "3 0 1 9"}), "",
         "v:6 \ntristrip:2 \nRead 3 indexes \nRead 3 indexes \nWarning out of range indexes 0(0 1 9) in m.ply" + finite, 0, 3},
    };
    const struct {
        const char* option;
        const char* output;
        std::size_t recordSize;
    } variants[] = {{"", "mesh.raw", 36}, {"-c ", "mesh.craw", 48}, {"-q ", "mesh.qraw", 48}};
    for (const auto& v : variants) {
        for (const Case& c : cases) {
            // The option is part of the directory name, so each variant writes to its own
            // directory.
            const std::string dir = testutil::ScratchDir() + "/" + std::to_string(&c - cases) + v.option;
            std::filesystem::create_directories(dir);
            WriteText(dir + "/m.ply", c.ply);
            // The options strings end with a space, so they join cleanly with the file name.
            const auto r = Quorlan(dir, v.option + c.options + "m.ply");
            EXPECT_EQ(r.status, c.status) << c.what;
            // Only -q prints the confidence range, and it falls among the lines the transcript
            // covers, so it is removed before comparing.
            const std::string out = std::regex_replace(r.out, std::regex("Confidence Range [^\n]*\n"), "");
            EXPECT_NE(out.find(c.transcript), std::string::npos) << v.option << c.what << "\n" << r.out;
            const Raw raw = ReadRaw(dir + "/" + v.output, v.recordSize);
            EXPECT_EQ(raw.Count(), c.kept) << v.option << c.what;
            EXPECT_NE(r.out.find("and " + std::to_string(c.kept) + " faces"), std::string::npos) << c.what << r.out;
            for (std::size_t t = 0; t < raw.Count(); ++t)
                for (int k = 0; k < 3; ++k) {
                    const Point3 p = raw.Vertex(t, k);
                    // Every stored vertex must be finite in all three coordinates.
                    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << v.option << c.what;
                }
        }
    }
}

}  // namespace
