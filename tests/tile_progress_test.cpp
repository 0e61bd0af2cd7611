// octtiles' progress line: on a terminal, at most once a second, rewritten in
// place and erased before the summary; on a pipe, never a byte.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "tiles/tile_progress.h"

namespace {

// What arrived on `fd` within `ms` milliseconds of quiet.
std::string Drain(int fd, int ms)
{
    std::string got;
    pollfd p{fd, POLLIN, 0};
    // Polls with the timeout again after every read, so this returns only after `ms` of quiet, not
    // after `ms` in all; a read of zero or an error ends it too.
    while (::poll(&p, 1, ms) == 1 && (p.revents & POLLIN)) {
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

void Wait(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

TEST(TileProgress, OnATerminalAtMostOnceASecondThenErased)
{
    int reader = -1, writer = -1;
    // The progress writes to the pty's terminal end, so it sees a terminal; what it writes arrives
    // on `reader`.
    ASSERT_EQ(::openpty(&reader, &writer, nullptr, nullptr, nullptr), 0);
    termios raw{};
    ::tcgetattr(writer, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(writer, TCSANOW, &raw);
    std::FILE* out = ::fdopen(writer, "w");
    ASSERT_NE(out, nullptr);
    {
        TileProgress progress(10, out);
        for (int k = 0; k < 3; ++k) progress.NodeDone();
        EXPECT_EQ(Drain(reader, 100), "") << "a line within the first second";
        // More than a second after the first line was due, so the next node may print.
        Wait(1.1);
        progress.NodeDone();
        const std::string line = Drain(reader, 200);
        // Four of ten nodes done gives 40%; the carriage return and erase-line escape rewrite the
        // line in place.
        EXPECT_EQ(line.rfind("\r\033[Kocttiles: 4 of 10 nodes (40%), ", 0), 0u) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        progress.NodeDone();
        EXPECT_EQ(Drain(reader, 100), "") << "a second line within the second";
        progress.Clear();
        EXPECT_EQ(Drain(reader, 200), "\r\033[K");
    }
    std::fclose(out);
    ::close(reader);
}

TEST(TileProgress, NothingWhenNotATerminal)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::FILE* out = ::fdopen(ends[1], "w");
    ASSERT_NE(out, nullptr);
    {
        TileProgress progress(10, out);
        progress.NodeDone();
        Wait(1.1);
        progress.NodeDone();
        progress.Clear();
    }
    // Closing flushes stdio's buffer into the pipe first, so a byte cannot stay hidden there.
    std::fclose(out);
    EXPECT_EQ(Drain(ends[0], 200), "");
    ::close(ends[0]);
}

}  // namespace
