/*
 * Runs one program as a child and collects its output. Start spawns it, with its output wired to
 * read ends this object keeps. Read polls and drains them until both close, and Wait reaps the
 * child and closes whatever remains. Signal reaches the whole process group in the meantime. Read
 * and then Wait is the expected order; pid_ stays set until Wait, so Signal acts only before it.
 */
#include "meshtiles/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

void CloseIf(int& fd)
{
    if (fd >= 0) ::close(fd);
    // Set to -1 so that a later call, such as the destructor after Wait, never closes a descriptor
    // twice.
    fd = -1;
}

// A pseudo-terminal: `master` to read, `slave` for the child. Raw, so that
// the child's bytes arrive as written (no "\n" made "\r\n").
bool OpenTerminal(int& master, int& slave)
{
    // Close-on-exec, so only the copy made onto descriptor 2 reaches the child.
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return false;
    char name[128];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0 ||
        (slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0) {
        CloseIf(master);
        return false;
    }
    termios mode{};
    // When the mode cannot be read, the terminal keeps its default mode and is still used.
    if (::tcgetattr(slave, &mode) == 0) {
        ::cfmakeraw(&mode);
        ::tcsetattr(slave, TCSANOW, &mode);
    }
    return true;
}

}  // namespace

ChildProcess::~ChildProcess()
{
    CloseIf(out_);
    CloseIf(err_);
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& dir, bool errorOnTerminal,
                         std::string& why)
{
    int outPipe[2] = {-1, -1}, errRead = -1, errWrite = -1;
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        why = std::string("no pipe: ") + std::strerror(errno);
        return false;
    }
    // Without a terminal (not asked for, or none available), standard error falls back to an
    // ordinary pipe.
    if (!errorOnTerminal || !OpenTerminal(errRead, errWrite)) {
        int errPipe[2];
        if (::pipe2(errPipe, O_CLOEXEC) != 0) {
            why = std::string("no pipe: ") + std::strerror(errno);
            ::close(outPipe[0]);
            ::close(outPipe[1]);
            return false;
        }
        errRead = errPipe[0];
        errWrite = errPipe[1];
    }
    std::vector<char*> args;
    // These are pointers into argv's strings, valid while argv lives; posix_spawn needs the list
    // ended by a null pointer.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, errWrite, 2);
    ::posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    // A process group of its own, so that a stop reaches whatever it starts
    // in turn (Snakemake's jobs) and nothing keeps writing into a folder
    // about to be removed.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    // Process group 0 makes the child the leader of a group whose id is its pid, which is why
    // Signal sends to -pid_. posix_spawn returns the error number rather than setting errno, hence
    // strerror(failed). The parent's write ends are closed right after, so that the pipes report
    // end of file once the child and everything it started have closed theirs.
    const int failed = ::posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errWrite);
    if (failed != 0) {
        ::close(outPipe[0]);
        ::close(errRead);
        pid_ = -1;
        why = "cannot start " + argv[0] + ": " + std::strerror(failed);
        return false;
    }
    out_ = outPipe[0];
    err_ = errRead;
    return true;
}

bool ChildProcess::Read(std::string& out, std::string& err, int ms)
{
    if (out_ < 0 && err_ < 0) return false;
    // poll ignores an entry whose descriptor is negative, so a stream that has already ended can
    // stay in the array.
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, ms);
    if (ready <= 0) return true;  // a timeout, or a signal to look at
    for (int k = 0; k < 2; ++k) {
        int& fd = k == 0 ? out_ : err_;
        if (fd < 0 || fds[k].revents == 0) continue;
        // At most one read of 64 KiB per stream on each call; further output waits for the next
        // call.
        char buffer[65536];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            (k == 0 ? out : err).append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            // The end: EOF on a pipe, EIO on a terminal whose other side closed.
            CloseIf(fd);
        }
    }
    return out_ >= 0 || err_ >= 0;
}

ChildEnd ChildProcess::Wait()
{
    ChildEnd end;
    if (pid_ < 0) return end;
    int status = 0;
    rusage usage{};
    pid_t got;
    do {
        // Retried when a signal interrupts the wait, so the child's status is not lost.
        got = ::wait4(pid_, &status, 0, &usage);
    } while (got < 0 && errno == EINTR);
    pid_ = -1;
    CloseIf(out_);
    CloseIf(err_);
    // When wait4 fails, the returned end keeps status -1.
    if (got < 0) return end;
    end.peakKiB = usage.ru_maxrss;
    if (WIFEXITED(status)) {
        end.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // Shell convention: a child ended by signal 9 reports 137.
        end.status = 128 + WTERMSIG(status);
        end.signalled = true;
    }
    return end;
}

void ChildProcess::Signal(int signal) const
{
    // The minus sign addresses the process group; the pid_ > 0 test keeps kill from being called
    // after Wait or a failed Start has reset pid_ to -1.
    if (pid_ > 0) ::kill(-pid_, signal);
}
