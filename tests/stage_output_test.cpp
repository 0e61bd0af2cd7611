// How meshtiles takes a program's output apart: progress texts thinned to
// one a second in the log (and the last one before a line), the percentage
// and its passes, and the lines that explain a failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "meshtiles/stage_output.h"

namespace {

// A log in memory.
struct MemoryLog {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* file = ::open_memstream(&data, &size);
    ~MemoryLog() { std::free(data); }
    std::string Text()
    {
        std::fflush(file);
        return std::string(data, size);
    }
};

TEST(StageOutput, ProgressIsThinnedToOneLineASecondAndTheLastBeforeALine)
{
    MemoryLog log;
    {
        StageOutput out(log.file);
        // Brantle: a percentage on standard error per pass, its lines on
        // standard output; a piece may arrive split.
        out.Feed(0, "Config Info:\n", 0.0);
        out.Feed(1, "Read  0 triangles ( 0.0% )\r", 0.0);
        out.Feed(1, "Read 50 triangles (50.0% )\r", 0.5);
        out.Feed(1, "Read 99 triangles (99", 0.9);
        out.Feed(1, ".0% )\r", 0.95);
        EXPECT_EQ(out.Percent(), 99.0);
        out.Feed(0, "First Pass\n", 1.0);
        out.Feed(1, " 0.0% \r 10.0% \r", 1.1);
        out.Feed(1, " 60.0% \r", 2.5);
        out.Feed(1, " 99.5% \r\n", 2.9);
        out.Feed(0, "Flushing Block Buffers\n", 3.0);
        out.Finish();
        EXPECT_EQ(out.Percent(), 99.5);
        EXPECT_EQ(out.Restarts(), 1);
        EXPECT_EQ(out.Lines().size(), 3u);
        std::fclose(log.file);
        log.file = nullptr;
    }
    EXPECT_EQ(std::string(log.data, log.size),
              "Config Info:\nRead  0 triangles ( 0.0% )\nRead 99 triangles (99.0% )\nFirst Pass\n 0.0% \n 60.0% \n"
              " 99.5% \nFlushing Block Buffers\n");
}

TEST(StageOutput, APercentageIsReadWhereverTheProgramPutsIt)
{
    struct Case {
        const char* name;
        const char* text;      // on standard error
        const char* marker;    // lines that count as progress ("" for none)
        double percent;
    } cases[] = {
        // octtiles rewrites its line a second later: the text after '\r' counts at once.
        {"octtiles", "\r\033[Kocttiles: 3 of 12 nodes (25%), 3 nodes/s, 1.0 s", "", 25},
        {"erased", "\r\033[Kocttiles: 3 of 12 nodes (25%), 3 nodes/s, 1.0 s\r\033[K", "", 25},
        {"Morvane", "  40 % \r  41 % \r", "", 41},
        {"Snakemake", "Finished job 3.\n3 of 9 steps (33%) done\n", " steps (", 33},
        {"a line is no progress", "level 0 (0.079%)\n", "", -1},
        {"no number", "done: % \r", "", -1},
        {"above 100", "250% \r", "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StageOutput out(nullptr);
        if (*c.marker) out.ReadPercentFromLinesWith(c.marker);
        out.Feed(1, c.text, 0);
        EXPECT_EQ(out.Percent(), c.percent);
    }
}

TEST(StageOutput, AFailureIsExplainedByItsErrorLinesElseItsLastLines)
{
    StageOutput quorlan(nullptr);
    quorlan.Feed(0, "Reading Mesh cut.ply\nv:3\nError Ply file cut.ply is truncated or corrupt\nScanned 3 vertex\n", 0);
    EXPECT_EQ(quorlan.Message(), (std::vector<std::string>{"Error Ply file cut.ply is truncated or corrupt"}));

    StageOutput check(nullptr);
    std::string faults = "mesh.oct: 10 faults\n";
    for (int k = 0; k < 10; ++k) faults += "  leaf " + std::to_string(k) + " is wrong\n";
    check.Feed(0, faults, 0);
    check.Finish();
    const std::vector<std::string> message = check.Message();
    ASSERT_EQ(message.size(), 8u);
    EXPECT_EQ(message.front(), "  leaf 2 is wrong");
    EXPECT_EQ(message.back(), "  leaf 9 is wrong");

    StageOutput unfinished(nullptr);
    unfinished.Feed(0, "Error: the disk went away", 0);
    unfinished.Finish();
    EXPECT_EQ(unfinished.Message(), (std::vector<std::string>{"Error: the disk went away"}));

    // A usage error names itself on the line before a usage text longer
    // than the message.
    StageOutput usage(nullptr);
    std::string text = "octtiles: --offset needs X,Y,Z or a file holding three numbers: o.txt cannot be opened\n"
                       "usage: octtiles [options] INPUT.oct OUTDIR\n";
    for (int k = 0; k < 20; ++k) text += "  --option" + std::to_string(k) + "  what it does\n";
    usage.Feed(1, text, 0);
    usage.Finish();
    EXPECT_EQ(usage.Message(),
              (std::vector<std::string>{"octtiles: --offset needs X,Y,Z or a file holding three numbers: o.txt cannot be opened"}));
}

}  // namespace
