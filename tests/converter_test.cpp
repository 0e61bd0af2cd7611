// plyconvert: every dialect it reads comes out as the merger's, the merger
// then makes the same triangles as from the classic file, and bad input is
// refused with a message that says where, leaving no file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "formats/ply/ply_converter.h"
#include "formats/ply/ply_file.h"
#include "test_util.h"

namespace {

testutil::RunResult Tool(const std::string& dir, const std::string& path, const std::string& args)
{
    return testutil::Run(dir, path + " " + args);
}

void WriteText(const std::string& path, const std::string& text) { testutil::WriteFile(path, text.data(), text.size()); }

std::string ReadText(const std::string& path)
{
    const auto bytes = testutil::ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Names in the directory other than the test's own files: what a run left.
std::vector<std::string> Files(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name[0] != '.') names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Binary little-endian bytes of values, for fixtures.
struct Bytes {
    std::string s;
    template <typename T>
    Bytes& operator()(T v)
    {
        s.append(reinterpret_cast<const char*>(&v), sizeof v);
        return *this;
    }
};

TEST(PlyConvert, EveryDialectGoesThroughQuorlanToTheClassicTriangles)
{
    // meshgen writes the same mesh in a dialect and in the classic form. The
    // merger refuses the dialect, but must make exactly the classic file's
    // records from the converted one.
    struct Case {
        const char* dialect;  // meshgen options
        const char* classic;  // meshgen options of the same mesh in the classic form
        const char* convert;  // plyconvert options
        const char* quorlan;  // Quorlan options
    } cases[] = {
        {"--sized-types --format be", "", "", ""},
        {"--index-name vertex_index --list-types uchar:uint --format ascii", "", "", ""},
        {"--list-types ushort:int --faces quad --format be", "--faces quad", "--keep-format", ""},
        {"--double --sized-types", "", "--strip", ""},
        {"--free-text --format ascii", "", "--keep-format", ""},
        {"--colour --colour-names r --sized-types", "--colour", "--colour", "-c"},
        {"--colour --colour-names diffuse --format be", "--colour", "--colour --strip", "-c"},
        {"--colour --colour-names float --format ascii", "--colour", "--colour --keep-format", "-c"},
        {"--confidence --confidence-name quality", "--confidence", "--confidence", "-q"},
        {"--confidence --confidence-name scalar_confidence --double --format ascii", "--confidence", "--confidence", "-q"},
        {"--faces strip --list-types uint:uint --index-name vertex_index --format be", "--faces strip", "", ""},
        {"--faces strip --list-types uchar:ushort --sized-types --format ascii", "--faces strip", "--keep-format", ""},
        {"--shape fan --faces poly --list-types int:uint", "--shape fan", "", ""},
        {"--shape fan --faces poly --list-types ushort:int --format ascii --colour --colour-names float",
         "--shape fan --colour", "--colour", "-c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialect);
        const std::string dir = testutil::ScratchDir() + "/" + std::to_string(&c - cases);
        std::filesystem::create_directories(dir);
        const std::string gen = std::string(MESHGEN_PATH) + " --triangles 3000 ";
        ASSERT_EQ(testutil::Run(dir, gen + c.dialect + " dialect.ply").status, 0);
        ASSERT_EQ(testutil::Run(dir, gen + c.classic + " classic.ply").status, 0);
        const std::string raw = dir + (std::string(c.quorlan) == "-c" ? "/mesh.craw" : std::string(c.quorlan) == "-q" ? "/mesh.qraw" : "/mesh.raw");
        const std::string quorlan = std::string(QUORLAN_PATH) + " " + c.quorlan;
        ASSERT_EQ(testutil::Run(dir, quorlan + " classic.ply").status, 1);
        const auto expected = testutil::ReadFile(raw);
        ASSERT_GE(expected.size(), 28u + 3000u * 36u);
        EXPECT_NE(testutil::Run(dir, quorlan + " dialect.ply").out.find("Error"), std::string::npos)
            << "the merger takes the dialect as it is";

        const auto conv = Tool(dir, PLYCONVERT_PATH, std::string(c.convert) + " dialect.ply converted.ply");
        ASSERT_EQ(conv.status, 0) << conv.out;
        testutil::Run(dir, quorlan + " converted.ply");
        EXPECT_EQ(testutil::ReadFile(raw), expected);
    }
}

TEST(PlyConvert, ValuesBecomeFloatWithLossesCounted)
{
    const std::string dir = testutil::ScratchDir();
    const std::string in =
        "ply\nformat ascii 1.0\nelement vertex 3\nproperty float64 x\nproperty int32 y\nproperty double z\n"
        "property float64 confidence\nproperty float64 nx\nelement face 1\nproperty list uint8 int32 vertex_indices\n"
        "end_header\n"
        "0.5 16777216 -0.0 1\n0.1\n"       // exact; 0.1 stays double as nx
        "0.1 16777217 1e39 0.25 0.1\n"     // lost, lost, overflow
        "1e-50 -7 -1e300 0.75 2\n"         // lost (to 0), exact, overflow
        "3 0 1 2\n";
    WriteText(dir + "/in.ply", in);
    ConvertReport report;
    std::string why;
    ConvertOptions options;
    options.keepFormat = true;
    ASSERT_TRUE(ConvertPly(dir + "/in.ply", dir + "/out.ply", options, report, why)) << why;
    EXPECT_EQ(report.lostPrecision, 3);
    EXPECT_EQ(report.overflowed, 2);
    EXPECT_EQ(ReadText(dir + "/out.ply"),
              "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
              "property float confidence\nproperty double nx\nelement face 1\nproperty list uchar int vertex_indices\n"
              "end_header\n"
              "0.5 16777216 -0 1 0.1\n"
              "0.1 16777216 3.4028235e+38 0.25 0.1\n"
              "0 -7 -3.4028235e+38 0.75 2\n"
              "3 0 1 2\n");
}

TEST(PlyConvert, LargeFacesBecomeFansThatKeepTheFaceProperties)
{
    // A face of 600 indices with a property on each side of its list: fans of
    // 255, 255 and 94 indices, each going on from the last index of the one
    // before, each with the face's other values. The count in the header is
    // written once the faces are known, and the merger's reader accepts it.
    const std::string dir = testutil::ScratchDir();
    std::string in = "ply\nformat ascii 1.0\nelement vertex 600\nproperty float x\nproperty float y\nproperty float z\n"
                     "element face 2\nproperty uchar flag\nproperty list int uint vertex_index\nproperty short tag\n"
                     "end_header\n";
    for (int i = 0; i < 600; ++i) in += std::to_string(i) + " 0 0\n";
    in += "7 600";
    for (int i = 0; i < 600; ++i) in.append(" ").append(std::to_string(i));
    in += " -3\n9 3 5 6 7 -4\n";
    WriteText(dir + "/in.ply", in);
    ConvertOptions options;
    options.keepFormat = true;
    ConvertReport report;
    std::string why;
    ASSERT_TRUE(ConvertPly(dir + "/in.ply", dir + "/out.ply", options, report, why)) << why;
    EXPECT_EQ(report.facesSplit, 1);

    std::string faces;
    for (const auto& [first, last] : {std::pair{1, 254}, std::pair{254, 507}, std::pair{507, 599}}) {
        faces.append("7 ").append(std::to_string(last - first + 2)).append(" 0");
        for (int i = first; i <= last; ++i) faces.append(" ").append(std::to_string(i));
        faces += " -3\n";
    }
    faces += "9 3 5 6 7 -4\n";
    const std::string out = ReadText(dir + "/out.ply");
    EXPECT_TRUE(testutil::EndsWith(out, faces));
    EXPECT_NE(out.find("element face 4         \nproperty uchar flag\nproperty list uchar int vertex_indices\n"
                       "property short tag\nend_header\n"),
              std::string::npos)
        << out.substr(0, 300);
    PlyFile ply;
    ASSERT_EQ(ply.Open((dir + "/out.ply").c_str()), 0);
    EXPECT_EQ(ply.ElementInstances(1), 4);
}

TEST(PlyConvert, OtherElementsAndPropertiesAreKeptUnlessStripped)
{
    const std::string dir = testutil::ScratchDir();
    const std::string header =
        "ply\nformat binary_little_endian 1.0\ncomment kept\nMade by a scanner\n\nobj_info also kept\n"
        "element camera 1\nproperty float32 focal\nproperty uint16 id\n"
        "element vertex 1\nproperty float32 x\nproperty float32 y\nproperty float32 z\n"
        "property list uint8 int8 labels\nproperty list int32 uint32 extra\n"
        "element face 1\nproperty list uint8 int32 vertex_indices\nend_header\n";
    Bytes v;
    v(1.5f)(std::uint16_t{9});                                                                        // camera
    v(0.0f)(0.0f)(0.0f)(std::uint8_t{1})(std::int8_t{-1})(std::int32_t{2})(std::uint32_t{7})(std::uint32_t{8});  // vertex
    v(std::uint8_t{0});                                                                               // face
    WriteText(dir + "/in.ply", header + v.s);

    ConvertReport report;
    std::string why;
    ASSERT_TRUE(ConvertPly(dir + "/in.ply", dir + "/kept.ply", ConvertOptions{}, report, why)) << why;
    EXPECT_EQ(ReadText(dir + "/kept.ply"),
              "ply\nformat binary_little_endian 1.0\ncomment kept\ncomment Made by a scanner\nobj_info also kept\n"
              "element camera 1\nproperty float focal\nproperty ushort id\n"
              "element vertex 1\nproperty float x\nproperty float y\nproperty float z\n"
              "property list uchar char labels\nproperty list int uint extra\n"
              "element face 1\nproperty list uchar int vertex_indices\nend_header\n" + v.s);

    ConvertOptions strip;
    strip.strip = true;
    ASSERT_TRUE(ConvertPly(dir + "/in.ply", dir + "/stripped.ply", strip, report, why)) << why;
    EXPECT_EQ(ReadText(dir + "/stripped.ply"),
              "ply\nformat binary_little_endian 1.0\ncomment kept\ncomment Made by a scanner\nobj_info also kept\n"
              "element vertex 1\nproperty float x\nproperty float y\nproperty float z\n"
              "element face 1\nproperty list uchar int vertex_indices\nend_header\n" +
                  std::string(12, '\0') + std::string(1, '\0'));
}

TEST(PlyConvert, RefusalsSayWhereAndLeaveNothingBehind)
{
    const std::string mesh = "element vertex 2\nproperty float x\nproperty float y\nproperty float z\n";
    const std::string face = "element face 1\nproperty list uchar uint vertex_indices\n";
    const std::string strips = "element tristrips 1\nproperty list int int vertex_indices\n";
    const std::string ascii = "ply\nformat ascii 1.0\n";
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::string binaryHeader = "ply\nformat binary_little_endian 1.0\n" + mesh + "end_header\n";
    struct Case {
        std::string file;
        bool colour, confidence;
        const char* error;
    } cases[] = {
        {"PLY\n", false, false, "header line 1: not a PLY file"},
        {ascii + "element vertex 2\nproperty float16 x\n", false, false, "header line 4: unknown type \"float16\""},
        {ascii + "element vertex 2\nproperty list float int x\n", false, false, "header line 4: a list counted by float"},
        {ascii + "property float x\n", false, false, "header line 3: a property before any element"},
        {ascii + "element vertex abc\n", false, false, "header line 3: element vertex has count \"abc\""},
        {ascii + "element vertex -1\n", false, false, "header line 3: element vertex has count \"-1\""},
        {"ply\nformat binary 1.0\n", false, false, "header line 2: unknown format \"binary\""},
        {"ply\nelement vertex 0\nend_header\n", false, false, "header line 3: no format line"},
        {ascii + mesh, false, false, "header line 7: the file ends before \"end_header\""},
        {ascii + "element point 1\nend_header\n", false, false, "no vertex element"},
        {ascii + "element vertex 1\nproperty float x\nproperty float z\nend_header\n", false, false,
         "element vertex (header line 3): no property y"},
        {ascii + mesh + "end_header\n", true, false, "element vertex (header line 3): no colour properties"},
        {ascii + mesh + "end_header\n", false, true, "element vertex (header line 3): no confidence"},
        {ascii + mesh + "element face 0\nproperty list uchar float vertex_indices\nend_header\n", false, false,
         "element face (header line 7): vertex indices of type float"},
        {ascii + mesh + "element face 0\nproperty int n\nend_header\n", false, false,
         "element face (header line 7): no vertex_indices or vertex_index list"},
        {ascii + mesh + "end_header\n0 0 0\n1 nan 0\n", false, false,
         "element vertex, instance 1, property y: a value that is not finite"},
        {ascii + mesh + "end_header\n0 0 0\n1 -inf 0\n", false, false, "instance 1, property y: a value that is not finite"},
        {binaryHeader + std::string(12, '\0') + Bytes{}(0.0f)(0.0f)(nan).s, false, false,
         "element vertex, instance 1, property z: a value that is not finite"},
        {ascii + mesh + face + "end_header\n0 0 0\n1 0 0\n3 0 1 3000000000\n", false, false,
         "element face, instance 0, property vertex_indices: index 3000000000 is above 2147483647"},
        {ascii + mesh + "end_header\n0 0 0\n1 0\n", false, false, "element vertex, instance 1, property z: the data end early"},
        {ascii + mesh + face + "end_header\n0 0 0\n1 0 0\n3 0 1 2\n", false, false,
         "element face, instance 0: vertex index 2 outside 0..1"},
        {ascii + mesh + "element face 2\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n3 0 1 0\n3 0 -1 1\n",
         false, false, "element face, instance 1: vertex index -1 outside 0..1"},
        {ascii + "element vertex 0\nproperty float x\nproperty float y\nproperty float z\n" + face + "end_header\n1 0\n", false,
         false, "element face, instance 0: vertex index 0, but the mesh has no vertex"},
        {ascii + mesh + strips + "end_header\n0 0 0\n1 0 0\n6 0 1 0 -1 1 2\n", false, false,
         "element tristrips, instance 0: vertex index 2 outside 0..1"},
        {ascii + mesh + strips + "end_header\n0 0 0\n1 0 0\n3 -1 0 1\n", false, false,
         "element tristrips, instance 0: index -1 at place 0 restarts a strip before its first triangle"},
        {ascii + mesh + strips + "end_header\n0 0 0\n1 0 0\n7 0 1 0 -1 -1 0 1\n", false, false,
         "element tristrips, instance 0: index -1 at place 4 restarts a strip before its first triangle"},
        {ascii + mesh + strips + "end_header\n0 0 0\n1 0 0\n4 0 1 0 -2\n", false, false,
         "element tristrips, instance 0: vertex index -2 outside 0..1"},
        {ascii + mesh + "end_header\n0 0 0\n1 x 0\n", false, false, "instance 1, property y: text that is not a number"},
        {ascii + mesh + "property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n0 0 0 1 2 3\n0 0 0 300 0 0\n",
         true, false, "instance 1, property red: a value outside the range of uchar"},
        {ascii + mesh + "element face 1\nproperty list int int vertex_indices\nend_header\n0 0 0\n1 0 0\n-1\n", false, false,
         "element face, instance 0, property vertex_indices: a list of -1 items"},
        {ascii + mesh + face + "end_header\n0 0 0\n1 0 0\n200 0 1\n", false, false,
         "a list of 200 items, more than the data left hold"},
        {ascii + mesh + "element face 1\nproperty list uint uint vertex_indices\nend_header\n0 0 0\n1 0 0\n4294967295\n",
         false, false, "a list of 4294967295 items, more than the data left hold"},
        {ascii + mesh + "property float r\nproperty float g\nproperty float b\nend_header\n0 0 0 0 0 nan\n", true, false,
         "instance 0, property b: a colour that is not a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string dir = testutil::ScratchDir();
        WriteText(dir + "/in.ply", c.file);
        WriteText(dir + "/old.ply", "old");
        ConvertOptions options;
        options.colour = c.colour;
        options.confidence = c.confidence;
        ConvertReport report;
        std::string why;
        EXPECT_FALSE(ConvertPly(dir + "/in.ply", dir + "/new.ply", options, report, why));
        EXPECT_NE(why.find(c.error), std::string::npos) << why;
        EXPECT_FALSE(ConvertPly(dir + "/in.ply", dir + "/old.ply", options, report, why));
        EXPECT_EQ(Files(dir), (std::vector<std::string>{"in.ply", "old.ply"}));
        EXPECT_EQ(ReadText(dir + "/old.ply"), "old");
    }
}

TEST(PlyConvert, CommandLine)
{
    // Each kind of run: refused with a message and a status below 128 and no
    // file left, or converted into a file that Quorlan then reads whole.
    const std::string dir = testutil::ScratchDir();
    ASSERT_EQ(testutil::Run(dir, std::string(MESHGEN_PATH) + " --triangles 2 --sized-types m.ply").status, 0);
    const std::string ascii = "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n";
    const std::string vertices = "0 0 0\n1 0 0\n0 1 0\n1 1 0\n";
    const std::string faces = "element face 2\nproperty list uchar uint vertex_index\nend_header\n" + vertices;
    const std::string strips = "element tristrips 1\nproperty list int int vertex_indices\nend_header\n" + vertices;
    WriteText(dir + "/face-index.ply", ascii + faces + "3 0 1 2\n4 0 1 3 7\n");
    WriteText(dir + "/strip-index.ply", ascii + strips + "8 0 1 2 -1 1 2 3 9\n");
    WriteText(dir + "/strip-marker.ply", ascii + strips + "5 0 -1 1 2 3\n");
    WriteText(dir + "/strips.ply", ascii + strips + "8 0 1 2 -1 1 2 3 -1\n");
    WriteText(dir + "/cut.ply", ascii + faces + "3 0 1 2\n4 0 1\n");
    const std::vector<std::string> inputs = Files(dir);
    struct Case {
        const char* args;
        int status;
        const char* says;    // the start of standard output, or of standard error for a usage error
        int triangles = -1;  // what Quorlan reads from c.ply; -1: no c.ply is left
    } cases[] = {
        {"", 2, "plyconvert: one input and one output are needed\nusage: plyconvert [options] input.ply output.ply\n"},
        {"--bogus m.ply c.ply", 2, "plyconvert: unknown option\n"},
        {"m.ply", 2, "plyconvert: one input and one output are needed\n"},
        {"m.ply c.ply d.ply", 2, "plyconvert: one input and one output are needed\n"},
        {"--shift m.ply c.ply", 2, "plyconvert: --shift needs auto or X,Y,Z\n"},
        {"--help", 0, "usage: plyconvert [options] input.ply output.ply\n"},
        {"m.ply c.ply", 0, "m.ply (binary_little_endian) -> c.ply (binary_little_endian)\n  vertex: 9\n  face: 2\n", 2},
        {"--colour m.ply c.ply", 1, "Error: m.ply: element vertex (header line 4): no colour properties"},
        {"m.ply missing/c.ply", 1, "Error: m.ply: cannot create missing/c.ply\n"},
        {"m.ply ./m.ply", 1, "Error: m.ply: the output ./m.ply is the input file; name another output\n"},
        {"face-index.ply c.ply", 1, "Error: face-index.ply: element face, instance 1: vertex index 7 outside 0..3\n"},
        {"strip-index.ply c.ply", 1, "Error: strip-index.ply: element tristrips, instance 0: vertex index 9 outside 0..3\n"},
        {"strip-marker.ply c.ply", 1,
         "Error: strip-marker.ply: element tristrips, instance 0: index -1 at place 1 restarts a strip before its first triangle\n"},
        {"strips.ply c.ply", 0, "strips.ply (ascii) -> c.ply (binary_little_endian)\n", 2},
        {"cut.ply c.ply", 1, "Error: cut.ply: element face, instance 1, property vertex_index: a list of 4 items, more than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::filesystem::remove(dir + "/c.ply");
        const auto r = Tool(dir, PLYCONVERT_PATH, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ((c.status == 2 ? r.err : r.out).rfind(c.says, 0), 0u) << r.out << r.err;
        std::vector<std::string> left = inputs;
        if (c.triangles >= 0) left.push_back("c.ply");
        std::sort(left.begin(), left.end());
        EXPECT_EQ(Files(dir), left);
        if (c.triangles < 0) continue;
        const auto q = testutil::Run(dir, std::string(QUORLAN_PATH) + " c.ply");
        EXPECT_EQ(q.status, 1) << q.out;
        EXPECT_NE(q.out.find("and " + std::to_string(c.triangles) + " faces"), std::string::npos) << q.out;
        std::filesystem::remove(dir + "/mesh.raw");
    }
}

// The x, y, z of every vertex of an ascii PLY file.
std::vector<std::array<double, 3>> AsciiPositions(const std::string& path)
{
    std::ifstream f(path);
    std::string line;
    long long vertices = 0;
    while (std::getline(f, line) && line != "end_header")
        if (line.rfind("element vertex ", 0) == 0) vertices = std::stoll(line.substr(15));
    std::vector<std::array<double, 3>> out;
    for (long long k = 0; k < vertices && std::getline(f, line); ++k) {
        std::array<double, 3> p{};
        std::sscanf(line.c_str(), "%lf %lf %lf", &p[0], &p[1], &p[2]);
        out.push_back(p);
    }
    return out;
}

TEST(PlyConvert, ShiftSubtractsAnOffsetAndWritesIt)
{
    const std::string dir = testutil::ScratchDir();
    ASSERT_EQ(testutil::Run(dir, std::string(MESHGEN_PATH) + " --triangles 20 --format ascii --scale 8 --offset 100 m.ply").status, 0);
    const auto before = AsciiPositions(dir + "/m.ply");
    ASSERT_FALSE(before.empty());
    // auto: the centre of the first vertices' box (here all of them), rounded.
    double lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        lo[a] = hi[a] = before[0][a];
        for (const auto& p : before) lo[a] = std::min(lo[a], p[a]), hi[a] = std::max(hi[a], p[a]);
    }
    char centre[100];
    std::snprintf(centre, sizeof centre, "%.17g %.17g %.17g", std::round((lo[0] + hi[0]) / 2), std::round((lo[1] + hi[1]) / 2),
                  std::round((lo[2] + hi[2]) / 2));
    struct Case {
        std::string shift;
        std::string printed;  // the offset as printed and written
    };
    for (const Case& c : {Case{"1.5,-2,1e3", "1.5 -2 1000"}, Case{"auto", centre}}) {
        SCOPED_TRACE(c.shift);
        const auto r = Tool(dir, PLYCONVERT_PATH, "--keep-format --shift " + c.shift + " --shift-file o.txt m.ply s.ply");
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("  shift: " + c.printed + " subtracted from x y z\n"), std::string::npos) << r.out;
        EXPECT_EQ(ReadText(dir + "/o.txt"), c.printed + "\n");
        double o[3];
        ASSERT_EQ(std::sscanf(c.printed.c_str(), "%lf %lf %lf", &o[0], &o[1], &o[2]), 3);
        const auto after = AsciiPositions(dir + "/s.ply");
        ASSERT_EQ(after.size(), before.size());
        for (std::size_t k = 0; k < after.size(); ++k)
            for (int a = 0; a < 3; ++a) EXPECT_NEAR(after[k][a], before[k][a] - o[a], 1e-4) << k;
    }
    for (const char* bad : {"--shift 1,2 m.ply s.ply", "--shift 1,2,x m.ply s.ply", "--shift-file o.txt m.ply s.ply"})
        EXPECT_EQ(Tool(dir, PLYCONVERT_PATH, bad).status, 2) << bad;
}

TEST(PlyConvert, TruncatedOrCorruptInputIsRefusedOrConverted)
{
    // Cut a binary dialect file at many lengths: all but the whole file are
    // refused. Then flip bytes at random: every run ends, with a file or
    // with a message and no file.
    const std::string dir = testutil::ScratchDir();
    ASSERT_EQ(testutil::Run(dir, std::string(MESHGEN_PATH) +
                                     " --triangles 300 --faces quad --list-types ushort:uint --double --colour "
                                     "--colour-names float --format be full.ply")
                  .status,
              0);
    const auto full = testutil::ReadFile(dir + "/full.ply");
    ConvertOptions options;
    options.colour = true;
    ConvertReport report;
    std::string why;
    for (std::size_t length = 0; length < full.size(); length += 1 + length / 16) {
        testutil::WriteFile(dir + "/cut.ply", full.data(), length);
        EXPECT_FALSE(ConvertPly(dir + "/cut.ply", dir + "/out.ply", options, report, why)) << length;
        EXPECT_FALSE(why.empty());
        EXPECT_FALSE(testutil::Exists(dir + "/out.ply"));
    }
    EXPECT_TRUE(ConvertPly(dir + "/full.ply", dir + "/out.ply", options, report, why)) << why;

    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        auto bytes = full;
        for (int k = 0; k < 4; ++k) bytes[rng() % bytes.size()] = static_cast<unsigned char>(rng());
        testutil::WriteFile(dir + "/bad.ply", bytes.data(), bytes.size());
        std::filesystem::remove(dir + "/bad_out.ply");
        const bool ok = ConvertPly(dir + "/bad.ply", dir + "/bad_out.ply", options, report, why);
        EXPECT_EQ(ok, why.empty()) << why;
        EXPECT_EQ(ok, testutil::Exists(dir + "/bad_out.ply"));
    }
}

}  // namespace
