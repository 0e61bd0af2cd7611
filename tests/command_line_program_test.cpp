// Every newer program's command line: --help answers on standard output
// with status 0; a mistake is named on standard error with status 2.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "test_util.h"

namespace {

TEST(ProgramCommandLines, HelpAndUsageErrors)
{
    struct Case {
        const char* program;  // its name, as its messages start
        const char* path;
        const char* mistake;  // arguments with an unknown option
    } cases[] = {
        {"octprobe", OCTPROBE_PATH, "info m.oct --bogus"},
        {"plyconvert", PLYCONVERT_PATH, "--bogus in.ply out.ply"},
        {"plysplit", PLYSPLIT_PATH, "--bogus out in.ply"},
        {"octtiles", OCTTILES_PATH, "--bogus m.oct out"},
        {"octjoin", OCTJOIN_PATH, "--bogus out shard"},
        {"meshtiles", MESHTILES_PATH, "--bogus in.ply out"},
        {"meshgen", MESHGEN_PATH, "--bogus m.ply"},
    };
    const std::string dir = testutil::ScratchDir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        for (const char* help : {"--help", "-h"}) {
            const testutil::RunResult r = testutil::Run(dir, std::string("'") + c.path + "' " + help);
            EXPECT_EQ(r.status, 0) << help;
            EXPECT_EQ(r.out.rfind(std::string("usage: ") + c.program, 0), 0u) << help << "\n" << r.out;
            EXPECT_EQ(r.err, "") << help;
        }
        const testutil::RunResult r = testutil::Run(dir, std::string("'") + c.path + "' " + c.mistake);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind(std::string(c.program) + ": unknown option", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(std::string("usage: ") + c.program), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// The offset in its one form and its older ones, through the programs that
// take one: a usage error names what is wrong.
TEST(ProgramCommandLines, OffsetForms)
{
    const std::string dir = testutil::ScratchDir();
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
    struct Case {
        const char* path;
        const char* args;
        const char* says;  // a piece of standard error
    } cases[] = {
        {OCTTILES_PATH, "--offset 1,2 m.oct out", "octtiles: --offset needs X,Y,Z or a file holding three numbers: 1,2: three numbers"},
        {OCTTILES_PATH, "--offset 1,x,3 m.oct out", "'x' is not a finite number"},
        {OCTTILES_PATH, "--offset missing.txt m.oct out", "missing.txt cannot be opened"},
        // Read as a file is read from outside input: never a wait, never an endless read.
        {OCTTILES_PATH, "--offset /dev/zero m.oct out", "/dev/zero is not a regular file"},
        {OCTTILES_PATH, "--offset fifo m.oct out", "fifo is not a regular file"},
        {OCTTILES_PATH, "m.oct out --offset", "octtiles: --offset needs X,Y,Z"},
        {MESHTILES_PATH, "--offset 1,2,3,4 in.ply out", "meshtiles: --offset needs X,Y,Z or a file: 1,2,3,4"},
        {PLYCONVERT_PATH, "--shift 1,2 in.ply out.ply", "plyconvert: --shift needs auto or X,Y,Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const testutil::RunResult r = testutil::Run(dir, std::string("'") + c.path + "' " + c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

}  // namespace
