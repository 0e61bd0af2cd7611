// The command line of Brantle in its three builds: usage, extension checks,
// output names.
#include <gtest/gtest.h>

#include <string>

#include "test_util.h"

namespace {

// All three builds print this exact text and return 1 when given no arguments.
const char* const Usage = "Usage: Brantle dataset.raw[q] [basename]\n.rawq files must have per vertex confidence.\nbasename \n";

// The expected refusal text for a name whose extension no build accepts.
std::string Unknown(const std::string& name) { return "Error: Unknown extension " + name + "\n"; }
// These four texts are for an input whose record kind does not match the build. Each names the
// input and the -D flag the build would need.
std::string NotConf(const std::string& n)
{
    return "Error Brantle was not compiled to expect confidence,\n\t'" + n + "' has per vertex confidence,\n\trecompile brantle with -DUSE_CONF\n";
}
std::string OnlyConf(const std::string& n)
{
    return "Error Brantle compiled to expect confidence,\n\t'" + n + "' has NOT per vertex confidence,\n\trecompile brantle without -DUSE_CONF\n";
}
std::string NotColor(const std::string& n)
{
    return "Error Brantle was not compiled to expect color,\n\t'" + n + "' has per vertex color,\n\trecompile brantle with -DUSE_COLOR\n";
}
std::string OnlyColor(const std::string& n)
{
    return "Error Brantle compiled to expect color,\n\t'" + n + "' has NOT per vertex color,\n\trecompile brantle without -DUSE_COLOR\n";
}

// One command line. `expected` is the whole standard output, not a prefix.
struct RefusalCase {
    const char* program;
    const char* arguments;
    std::string expected;
};

TEST(BrantleCommandLine, RefusalsPrintTheirMessageAndReturnOne)
{
    // The extension test is case-sensitive and needs a stem before the dot. The confidence build
    // refuses ".rawq". In the last case the quoted name keeps its space, and the extra argument
    // does not change the refusal.
    const RefusalCase cases[] = {
        {BRANTLE_PLAIN_PATH, "", Usage},
        {BRANTLE_COLOR_PATH, "", Usage},
        {BRANTLE_CONF_PATH, "", Usage},
        {BRANTLE_PLAIN_PATH, "MESH.RAW", Unknown("MESH.RAW")},
        {BRANTLE_PLAIN_PATH, "mesh.ply", Unknown("mesh.ply")},
        {BRANTLE_PLAIN_PATH, "raw", Unknown("raw")},
        {BRANTLE_PLAIN_PATH, ".raw", Unknown(".raw")},
        {BRANTLE_CONF_PATH, "mesh.rawq", Unknown("mesh.rawq")},
        {BRANTLE_PLAIN_PATH, "mesh.qraw", NotConf("mesh.qraw")},
        {BRANTLE_COLOR_PATH, "mesh.qraw", NotConf("mesh.qraw")},
        {BRANTLE_PLAIN_PATH, "mesh.craw", NotColor("mesh.craw")},
        {BRANTLE_CONF_PATH, "mesh.raw", OnlyConf("mesh.raw")},
        {BRANTLE_CONF_PATH, "mesh.craw", OnlyConf("mesh.craw")},
        {BRANTLE_COLOR_PATH, "mesh.raw", OnlyColor("mesh.raw")},
        {BRANTLE_PLAIN_PATH, "'dir/a b.qraw' x", NotConf("dir/a b.qraw")},
    };
    const std::string dir = testutil::ScratchDir();
    for (const RefusalCase& c : cases) {
        const auto r = testutil::Run(dir, std::string(c.program) + " " + c.arguments);
        EXPECT_EQ(r.status, 1) << c.program << " " << c.arguments;
        EXPECT_EQ(r.out, c.expected) << c.program << " " << c.arguments;
    }
    // Only dot-named entries may remain in the scratch directory, so none of the refused runs may
    // leave an output file behind.
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string()[0], '.') << "nothing is created: " << entry.path();
}

// The octree and blocks fields are the output names expected relative to the scratch directory.
struct NamesCase {
    const char* program;
    const char* arguments;
    const char* octree;
    const char* blocks;
};

TEST(BrantleCommandLine, OutputNames)
{
    // With one extra argument it becomes the output base name. With none, or with more than one,
    // the input's stem is used. The build's record letter is prefixed to "roct", and the blocks
    // file adds "b".
    const NamesCase cases[] = {
        {BRANTLE_PLAIN_PATH, "mesh.raw", "mesh.roct", "mesh.roctb"},
        {BRANTLE_PLAIN_PATH, "mesh.raw out", "out.roct", "out.roctb"},
        {BRANTLE_PLAIN_PATH, "mesh.raw out extra", "mesh.roct", "mesh.roctb"},
        {BRANTLE_COLOR_PATH, "mesh.craw", "mesh.croct", "mesh.croctb"},
        {BRANTLE_COLOR_PATH, "mesh.craw sub/out", "sub/out.croct", "sub/out.croctb"},
        {BRANTLE_CONF_PATH, "mesh.qraw", "mesh.qroct", "mesh.qroctb"},
        {BRANTLE_CONF_PATH, "mesh.qraw a b c", "mesh.qroct", "mesh.qroctb"},
    };
    const std::string dir = testutil::ScratchDir();
    // Needed before the "sub/out" case runs, so that output path has a directory to go in.
    std::filesystem::create_directories(dir + "/sub");
    // Meshgen writes a 10-triangle input of each kind, and every build reads only the kind it was
    // compiled for.
    for (const char* name : {"mesh.raw", "mesh.craw", "mesh.qraw"}) {
        const auto r = testutil::Run(dir, std::string(MESHGEN_PATH) + " --triangles 10 " + name);
        ASSERT_EQ(r.status, 0);
    }
    for (const NamesCase& c : cases) {
        const auto r = testutil::Run(dir, std::string(c.program) + " " + c.arguments);
        EXPECT_EQ(r.status, 0) << c.arguments << "\n" << r.out;
        // The header echoes the input name, which is the first space-separated word of the
        // arguments.
        const std::string input = std::string(c.arguments).substr(0, std::string(c.arguments).find(' '));
        // Only the prefix is compared, because the rest of the output carries timings. The three
        // config numbers are fixed for all builds.
        const std::string head = "\n ----- Brantle ---- \nConverting Raw Triangle File into Raw Octree\n\nConfig Info:\n\t    8192 Disk block size \n\t     227 Raw triangles per block\n\t   32768 Max Number of triangles per Octree cell\n\nInput Raw file:               " +
                                 input + " \nOutput Raw Octree file        " + c.octree + " \nOutput Blocks Raw Octree file " + c.blocks + " \n";
        EXPECT_EQ(r.out.substr(0, head.size()), head) << c.arguments;
        EXPECT_TRUE(testutil::Exists(dir + "/" + c.octree)) << c.octree;
        EXPECT_TRUE(testutil::Exists(dir + "/" + c.blocks)) << c.blocks;
    }
}

TEST(BrantleCommandLine, MissingInputEndsWithMinusOneAndCreatesNothing)
{
    const std::string dir = testutil::ScratchDir();
    const auto r = testutil::Run(dir, std::string(BRANTLE_PLAIN_PATH) + " none.raw");
    // Brantle returns -1, which the exit status shows as 255. The header with both output names is
    // printed before the failed open, yet neither file may exist afterwards.
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("Output Blocks Raw Octree file none.roctb \n"), std::string::npos);
    EXPECT_TRUE(testutil::EndsWith(r.out, "\nUnable to open file none.raw\n")) << r.out;
    EXPECT_FALSE(testutil::Exists(dir + "/none.roct"));
    EXPECT_FALSE(testutil::Exists(dir + "/none.roctb"));
}

}  // namespace
