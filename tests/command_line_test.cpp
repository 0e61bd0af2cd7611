// The command-line helper in process: offsets in every form a program
// takes, the refusals with their reasons, and the usage texts' streams.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shared/command_line.h"
#include "test_util.h"

namespace {

// argv as main() gets it: the words, then a null.
struct Words {
    std::vector<std::string> text;
    std::vector<char*> argv;
    explicit Words(std::vector<std::string> words) : text(std::move(words))
    {
        for (std::string& w : text) argv.push_back(w.data());
        argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(text.size()); }
};

TEST(CommandLine, OffsetText)
{
    struct Case {
        const char* text;
        bool ok;
        double x, y, z;
        const char* why;  // a piece of the reason when refused
    } cases[] = {
        {"1,2,3", true, 1, 2, 3, ""},
        {"-4.5,0,1e6", true, -4.5, 0, 1e6, ""},
        {"5000000.25,-0.125,+7", true, 5000000.25, -0.125, 7, ""},
        {"1,2", false, 0, 0, 0, "three numbers"},
        {"1,2,3,4", false, 0, 0, 0, "three numbers"},
        {"1,,3", false, 0, 0, 0, "'' is not"},
        {"1,2,", false, 0, 0, 0, "'' is not"},
        {",1,2", false, 0, 0, 0, "'' is not"},
        {"1,x,3", false, 0, 0, 0, "'x' is not a finite number"},
        {"1,2,3m", false, 0, 0, 0, "'3m' is not"},
        {"1,nan,3", false, 0, 0, 0, "'nan' is not a finite number"},
        {"1,2,inf", false, 0, 0, 0, "'inf' is not"},
        {"1,2,1e999", false, 0, 0, 0, "'1e999' is not"},
        {"", false, 0, 0, 0, "three numbers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        double xyz[3] = {9, 9, 9};
        std::string why;
        ASSERT_EQ(ParseOffset(c.text, xyz, why), c.ok) << why;
        if (c.ok) {
            EXPECT_EQ(xyz[0], c.x);
            EXPECT_EQ(xyz[1], c.y);
            EXPECT_EQ(xyz[2], c.z);
        } else {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
            EXPECT_EQ(why.rfind(c.text, 0), 0u) << "the reason names the text: " << why;
        }
    }
}

// The words after --offset: X,Y,Z is one word; the older X Y Z takes
// three; anything else names a file, which is read apart.
TEST(CommandLine, OffsetArgument)
{
    struct Case {
        std::vector<std::string> words;  // from the first word after --offset
        bool ok;
        int taken;
        const char* file;  // "" for numbers
        double x, y, z;
    } cases[] = {
        {{"1,2,3", "mesh.oct", "out"}, true, 1, "", 1, 2, 3},
        {{"1", "2", "3", "mesh.oct", "out"}, true, 3, "", 1, 2, 3},
        {{"-1.5", "0", "2e3"}, true, 3, "", -1.5, 0, 2000},
        {{"shift.txt", "mesh.oct", "out"}, true, 1, "shift.txt", 0, 0, 0},
        // Not three numbers: the first word is a file, as octtiles took it.
        {{"1", "2", "mesh.oct", "out"}, true, 1, "1", 0, 0, 0},
        {{"1", "2"}, true, 1, "1", 0, 0, 0},
        {{"1,2", "3", "mesh.oct"}, false, 0, "", 0, 0, 0},
        {{"1,2,x"}, false, 0, "", 0, 0, 0},
        {{""}, false, 0, "", 0, 0, 0},
        {{}, false, 0, "", 0, 0, 0},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& w : c.words) line += "[" + w + "]";
        SCOPED_TRACE(line);
        Words w(c.words);
        OffsetArgument offset;
        std::string why;
        ASSERT_EQ(ParseOffsetArgument(w.argc(), w.argv.data(), 0, offset, why), c.ok) << why;
        if (!c.ok) {
            EXPECT_FALSE(why.empty());
            continue;
        }
        EXPECT_EQ(offset.words, c.taken);
        EXPECT_EQ(offset.file, c.file);
        EXPECT_EQ(offset.xyz[0], c.x);
        EXPECT_EQ(offset.xyz[1], c.y);
        EXPECT_EQ(offset.xyz[2], c.z);
    }
}

TEST(CommandLine, OffsetFile)
{
    const std::string dir = testutil::ScratchDir();
    struct Case {
        const char* content;  // nullptr: no file
        bool ok;
        const char* why;
        const char* other = nullptr;  // instead: "fifo" or "folder" made there, or a path read as it is
    } cases[] = {
        {"5000000.25 -3 0.5\n", true, ""},  // as plyconvert --shift-file writes it
        {"5000000.25\n-3\t0.5", true, ""},
        {"5000000.25,-3,0.5\n", true, ""},
        {"1 2\n", false, "does not hold three numbers"},
        {"1 2 3 4\n", false, "does not hold three numbers"},
        {"1 two 3\n", false, "'two' is not a finite number"},
        {"1,2,3 4\n", false, "more than X,Y,Z"},
        {"1,2\n", false, "three numbers separated by commas"},
        {"", false, "does not hold three numbers"},
        {nullptr, false, "cannot be opened"},
        // Only a regular file, and only a small one: never a wait or an endless read.
        {nullptr, false, "is not a regular file", "fifo"},
        {nullptr, false, "is not a regular file", "folder"},
        {nullptr, false, "is not a regular file", "/dev/zero"},
        {"1 2 3", false, "is larger than 4096 bytes", "large"},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string path = dir + "/offset" + std::to_string(n++) + ".txt";
        const std::string other = c.other ? c.other : "";
        SCOPED_TRACE(c.content ? c.content : c.other ? c.other : "(no file)");
        if (other == "fifo") {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        }
        if (other == "folder") std::filesystem::create_directory(path);
        if (other[0] == '/') path = other;
        if (other == "large") std::ofstream(path) << c.content << std::string(5000, ' ');
        else if (c.content) std::ofstream(path) << c.content;
        double xyz[3] = {0, 0, 0};
        std::string why;
        ASSERT_EQ(ReadOffsetFile(path, xyz, why), c.ok) << why;
        if (c.ok) {
            EXPECT_EQ(xyz[0], 5000000.25);
            EXPECT_EQ(xyz[1], -3);
            EXPECT_EQ(xyz[2], 0.5);
        } else {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
            EXPECT_NE(why.find(path), std::string::npos) << "the reason names the file: " << why;
        }
    }
}

TEST(CommandLine, CountsAfterAnOption)
{
    struct Case {
        std::vector<std::string> words;  // the option, then what follows
        bool ok;
        long value;
    } cases[] = {
        {{"--threads", "8"}, true, 8},
        {{"--threads", "1"}, true, 1},
        {{"--threads", "64"}, true, 64},
        {{"--threads", "0"}, false, 0},
        {{"--threads", "65"}, false, 0},
        {{"--threads", "two"}, false, 0},
        {{"--threads", "8x"}, false, 0},
        {{"--threads", ""}, false, 0},
        {{"--threads"}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.size() > 1 ? c.words[1] : "(nothing)");
        Words w(c.words);
        int i = 0;
        long value = -1;
        ASSERT_EQ(NextCount(w.argc(), w.argv.data(), i, 1, 64, value), c.ok);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(i, 1) << "i moves onto the count";
        }
    }
}

TEST(CommandLine, HelpOnStandardOutputAndErrorsOnStandardError)
{
    const CommandLine line = {"probe", "usage: probe FILE\n"};
    for (const char* word : {"--help", "-h"}) EXPECT_TRUE(AsksForHelp(word)) << word;
    for (const char* word : {"--helpful", "-help", "help", "-H", ""}) EXPECT_FALSE(AsksForHelp(word)) << word;

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(PrintUsage(line), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "usage: probe FILE\n");

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(UsageError(line, "unknown option: --x"), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "probe: unknown option: --x\nusage: probe FILE\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
