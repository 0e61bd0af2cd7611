// Safe output: nothing appears under a target's name before it is complete,
// a set of files is renamed only together, nothing is left of what was not
// committed, and only the temporaries of runs that have ended are cleaned.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "formats/output/safe_output.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Names(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Text(const std::string& path)
{
    const std::vector<unsigned char> bytes = testutil::ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

TEST(SafeOutput, AFileAppearsOnlyWhenCommittedAndNothingIsLeftOtherwise)
{
    const std::string dir = testutil::ScratchDir();
    {
        OutputFile f;
        ASSERT_TRUE(f.Create(dir + "/a.ply"));
        ASSERT_TRUE(f.Write("hello", 5));
        ASSERT_TRUE(f.WriteAt(0, "J", 1));
        EXPECT_FALSE(testutil::Exists(dir + "/a.ply"));
        EXPECT_EQ(f.TemporaryName().rfind(dir + "/a.ply.partial-" + std::to_string(::getpid()) + "-", 0), 0u);
        ASSERT_TRUE(f.Commit());
    }
    EXPECT_EQ(Text(dir + "/a.ply"), "Jello");
    {
        OutputFile f;
        ASSERT_TRUE(f.Create(dir + "/a.ply"));
        ASSERT_TRUE(f.Write("new", 3));
    }  // never committed: the target keeps its bytes
    EXPECT_EQ(Text(dir + "/a.ply"), "Jello");
    EXPECT_EQ(Names(dir), std::vector<std::string>{"a.ply"});

    std::string why;
    EXPECT_TRUE(WriteFileWhole(dir + "/b.json", "{}", 2, why)) << why;
    EXPECT_EQ(Text(dir + "/b.json"), "{}");
    EXPECT_FALSE(WriteFileWhole(dir + "/missing/c.json", "{}", 2, why));
    EXPECT_EQ(why, dir + "/missing/c.json: cannot be written");
}

TEST(SafeOutput, ASetOfFilesIsRenamedOnlyTogether)
{
    const std::string dir = testutil::ScratchDir();
    {
        OutputFileSet set;
        for (const char* name : {"s0", "s1", "s2"}) {
            OutputFile* f = set.Add(dir + "/" + name);
            ASSERT_NE(f, nullptr);
            ASSERT_TRUE(f->Write(name, 2));
        }
        EXPECT_EQ(set.Add(dir + "/missing/s3"), nullptr);
    }  // dropped before its commit: nothing appears, nothing is left
    EXPECT_TRUE(Names(dir).empty());
    OutputFileSet set;
    for (const char* name : {"s0", "s1"}) ASSERT_TRUE(set.Add(dir + "/" + name)->Write(name, 2));
    EXPECT_TRUE(Names(dir).size() == 2 && !testutil::Exists(dir + "/s0"));
    std::string why;
    EXPECT_TRUE(set.Commit(why)) << why;
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"s0", "s1"}));
    EXPECT_EQ(Text(dir + "/s1"), "s1");

    // A file whose name a folder full of files has taken cannot be renamed
    // into place, and is named.
    fs::create_directories(dir + "/taken/inside");
    OutputFileSet blocked;
    ASSERT_TRUE(blocked.Add(dir + "/taken")->Write("t", 1));
    EXPECT_FALSE(blocked.Commit(why));
    EXPECT_EQ(why, dir + "/taken: cannot be renamed into place");
}

TEST(SafeOutput, OnlyTheLeftoversOfEndedRunsAreCleaned)
{
    const std::string dir = testutil::ScratchDir();
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);  // its process id now names a run that has ended
    const std::string dead = std::to_string(child), alive = std::to_string(::getppid());
    const std::vector<std::string> kept = {"out.partial-" + alive, "out.partial-" + alive + "-0", "out.partial-x1", "out.partial-", "other-" + dead};
    for (const std::string& name : kept) testutil::WriteFile(dir + "/" + name, "k", 1);
    testutil::WriteFile(dir + "/out.partial-" + dead + "-3", "d", 1);
    fs::create_directories(dir + "/out.partial-" + dead + "/inside");
    RemoveLeftovers(dir + "/", "out.partial-");
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(dir), expected);

    std::string first, second, why;
    ASSERT_TRUE(MakeUniqueDirectory(dir + "/.scratch-", first, why)) << why;
    ASSERT_TRUE(MakeUniqueDirectory(dir + "/.scratch-", second, why)) << why;
    EXPECT_NE(first, second);
    EXPECT_TRUE(fs::is_directory(first) && fs::is_directory(second));
    RemoveLeftovers(dir + "/", ".scratch-");  // this run's own stay
    EXPECT_TRUE(fs::is_directory(first) && fs::is_directory(second));
}

}  // namespace
