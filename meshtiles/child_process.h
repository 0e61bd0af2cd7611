// One program of the chain run as a child process (posix_spawn), in a
// process group of its own: its standard output comes back through a pipe,
// its standard error through a second pipe or, when asked, a
// pseudo-terminal, so that a program that shows its progress only on a
// terminal (octtiles) shows it to us too. Its end is taken with wait4, which
// also gives its peak memory.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct ChildEnd {
    int status = -1;           //!< exit status 0..255, or 128 + the signal that ended it
    bool signalled = false;    //!< ended by a signal
    std::int64_t peakKiB = 0;  //!< largest resident size (rusage ru_maxrss)
};

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Closes what is still open; a child still running is left to run (Wait
    // first).
    ~ChildProcess();

    // Starts argv[0] (a path) with `argv` in the folder `dir`, standard input
    // from /dev/null. With `errorOnTerminal` standard error is a
    // pseudo-terminal where the system gives one (a pipe otherwise). False,
    // with `why`, when it cannot start.
    bool Start(const std::vector<std::string>& argv, const std::string& dir, bool errorOnTerminal, std::string& why);

    // Waits up to `ms` milliseconds for output and appends what came to
    // `out` (standard output) and `err` (standard error). Returns false once
    // both streams have ended (the program closed them or exited). A signal
    // that interrupts the wait returns true with nothing appended.
    bool Read(std::string& out, std::string& err, int ms);

    // Reaps the child (after Read has returned false, or after Signal).
    ChildEnd Wait();

    // Sends `signal` to the child's process group (the child and all it started).
    void Signal(int signal) const;
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;  //!< read end of standard output
    int err_ = -1;  //!< read end of standard error (a pipe or a terminal's master side)
};
