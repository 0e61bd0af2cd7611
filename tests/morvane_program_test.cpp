// The command line of Morvane in its three builds: usage, extension checks,
// and the names of the files it reads and writes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "shared/raw_octree.h"
#include "test_util.h"

namespace {

// All three builds print this exact line, and nothing else, when given no argument.
const char* const Usage = "Usage: Morvane dataset.roct [newbasename]\n";

// Expected for names no build accepts; the cases show the check is case-sensitive ("MESH.ROCT" is
// refused) and needs the dot ("oct" is refused).
std::string Unknown(const std::string& n) { return "Error: Unknown extension " + n + "\n"; }
std::string NotConf(const std::string& n)
{
    // The refusal texts differ only in the quoted name, so these helpers rebuild each one byte for
    // byte, tabs included.
    return "Error Morvane was NOT compiled to expect confidence,\n\t'" + n + "' has per vertex confidence,\n\t recompile morvane with -DUSE_CONF\n";
}
std::string OnlyConf(const std::string& n)
{
    return "Error Morvane compiled to expect confidence,\n\t'" + n + "' has NOT per vertex confidence,\n\t recompile morvane without -DUSE_CONF\n";
}
std::string NotColor(const std::string& n)
{
    return "Error Morvane was NOT compiled to expect color,\n\t'" + n + "' has per vertex color,\n\t recompile morvane with -DUSE_COLOR\n";
}
std::string OnlyColor(const std::string& n)
{
    return "Error Morvane compiled to expect color,\n\t'" + n + "' has NOT per vertex color,\n\t recompile morvane without -DUSE_COLOR\n";
}

// A conf build rejects both .roct and .croct as lacking confidence, while a colour build rejects
// .roctc as unknown rather than as colour.
TEST(MorvaneCommandLine, RefusalsPrintTheirMessageAndReturnOne)
{
    const struct {
        const char* program;
        const char* arguments;
        std::string expected;
    } cases[] = {
        {MORVANE_PLAIN_PATH, "", Usage},
        {MORVANE_COLOR_PATH, "", Usage},
        {MORVANE_CONF_PATH, "", Usage},
        {MORVANE_PLAIN_PATH, "mesh.ply", Unknown("mesh.ply")},
        {MORVANE_PLAIN_PATH, "oct", Unknown("oct")},
        {MORVANE_PLAIN_PATH, "MESH.ROCT", Unknown("MESH.ROCT")},
        {MORVANE_COLOR_PATH, "mesh.roctc", Unknown("mesh.roctc")},
        {MORVANE_CONF_PATH, "mesh.oct", Unknown("mesh.oct")},
        {MORVANE_PLAIN_PATH, "mesh.qroct", NotConf("mesh.qroct")},
        {MORVANE_COLOR_PATH, "mesh.qroct", NotConf("mesh.qroct")},
        {MORVANE_PLAIN_PATH, "mesh.croct", NotColor("mesh.croct")},
        {MORVANE_CONF_PATH, "mesh.roct", OnlyConf("mesh.roct")},
        {MORVANE_CONF_PATH, "mesh.croct", OnlyConf("mesh.croct")},
        {MORVANE_COLOR_PATH, "mesh.roct", OnlyColor("mesh.roct")},
        {MORVANE_PLAIN_PATH, "'dir/a b.croct' x", NotColor("dir/a b.croct")},
    };
    // One folder serves every case, so the listing afterwards covers all the refused runs
    // together.
    const std::string dir = testutil::ScratchDir();
    for (const auto& c : cases) {
        const auto r = testutil::Run(dir, std::string(c.program) + " " + c.arguments);
        // The program and arguments are streamed into each failure so the failing row can be
        // identified.
        EXPECT_EQ(r.status, 1) << c.program << " " << c.arguments;
        EXPECT_EQ(r.out, c.expected) << c.program << " " << c.arguments;
    }
    // Nothing was created by a refused run.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // Only entries named .stdout or .stderr may remain; any other file means a refused run
        // still wrote output.
        EXPECT_TRUE(name == ".stdout" || name == ".stderr") << name;
    }
}

// An octree of one empty leaf, as the builder writes it for a mesh of no triangle.
void WriteEmptyOctree(const std::string& path)
{
    RawOctree o;
    // Min lies above max, an inverted box with no point inside.
    o.box.min = {1.02f, 1.02f, 1.02f};
    o.box.max = {-1.02f, -1.02f, -1.02f};
    o.nodes.resize(1);
    o.contents.resize(1);
    // ASSERT_TRUE here only leaves this helper, so a write failure surfaces as a fatal failure
    // while the calling test keeps running.
    ASSERT_TRUE(WriteRawOctree(o, path.c_str()));
}

// Each build gets its own subfolder, named by its letter or "plain", and the letter precedes every
// extension, e.g. "c" turns mesh.croct into mesh.coct.
TEST(MorvaneCommandLine, FileNamesComeFromOneBaseName)
{
    const struct {
        const char* program;
        const char* letter;
    } builds[] = {{MORVANE_PLAIN_PATH, ""}, {MORVANE_COLOR_PATH, "c"}, {MORVANE_CONF_PATH, "q"}};
    for (const auto& b : builds) {
        const std::string dir = testutil::ScratchDir() + "/" + (*b.letter ? b.letter : "plain");
        std::filesystem::create_directories(dir + "/out");
        const std::string l = b.letter;
        // The empty input name yields a file called just ".roct" (or ".croct", ".qroct").
        for (const std::string input : {"mesh", "a", ""}) WriteEmptyOctree(dir + "/" + input + "." + l + "roct");
        // A single extra argument renames the outputs ("out/part"), but the raw blocks file keeps
        // the input's base; with two extra arguments neither is used.
        const struct {
            std::string arguments;
            std::string base;
            std::string rawBlocks;
        } cases[] = {
            {"mesh." + l + "roct", "mesh", "mesh"},
            {"mesh." + l + "roct out/part", "out/part", "mesh"},
            {"a." + l + "roct b c", "a", "a"},
            {"." + l + "roct", "", ""},
        };
        for (const auto& c : cases) {
            const auto r = testutil::Run(dir, std::string(b.program) + " " + c.arguments);
            ASSERT_EQ(r.status, 0) << c.arguments << "\n" << r.out;
            // The empty octree indexes no triangles, so the run's output must end with this zero
            // summary.
            EXPECT_TRUE(testutil::EndsWith(r.out, "Indexed 0 triangles and 0 vertexes")) << r.out;
            EXPECT_NE(r.out.find(" " + c.base + "." + l + "oct Output Indexed Octree file\n"), std::string::npos) << r.out;
            for (const std::string ext : {"oct", "voct", "toct", "bm"})
                EXPECT_TRUE(testutil::Exists(dir + "/" + c.base + "." + l + ext)) << c.arguments << " " << ext;
            // No .roctb file is written by the test, so its presence shows Morvane opened it,
            // creating it empty.
            EXPECT_TRUE(testutil::Exists(dir + "/" + c.rawBlocks + "." + l + "roctb")) << "opened, so created empty";
            // The empty octree gives a .oct file of exactly 112 bytes in every build.
            EXPECT_EQ(testutil::ReadFile(dir + "/" + c.base + "." + l + "oct").size(), 112u);
        }
        // No b.oct confirms that "b" was ignored in the three-argument call.
        EXPECT_FALSE(testutil::Exists(dir + "/b." + l + "oct"));
    }
}

}  // namespace
