// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Processes.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vidersim::tools {
namespace {

// Ends like a shell status: 128 plus the signal number for a killed child, and 127 when waiting
// fails or the status is neither an exit nor a signal.
int waitFor(pid_t child)
{
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return 127;
        }
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}

// The pointers point into `arguments`' own strings, so those strings must not change or go away
// before the exec. The array ends with a null.
std::vector<char*> argv(std::vector<std::string>& arguments)
{
    std::vector<char*> pointers;
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// The program being waited for, for the forwarding handler (0: none).
volatile sig_atomic_t runningChild = 0;

constexpr int kForwarded[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Saves and restores errno, since `kill` may change it inside a handler.
void forward(int signal, siginfo_t* info, void*)
{
    // A terminal's signal (sent by the kernel) already reached the program,
    // which is in the terminal's process group: only signals sent to
    // vider-sim itself go on, so that none arrives twice.
    const bool fromKernel = info != nullptr && info->si_code == SI_KERNEL;
    // Read once, so the check and the kill use the same value.
    const pid_t child = runningChild;
    if (child > 0 && !fromKernel) {
        const int saved = errno;
        ::kill(child, signal);
        errno = saved;
    }
}

} // namespace

bool startDaemon(const std::string& daemon, const std::string& socketPath, const std::string& capture,
                 pid_t& daemonPid)
{
    daemonPid = -1;
    int ready[2];
    // With close-on-exec, neither end of the pipe outlives the exec by itself. `dup2` makes a copy
    // that does, as the daemon's stdout.
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        std::perror("vider-sim: pipe");
        return false;
    }
    std::vector<std::string> arguments{daemon, "--socket", socketPath, "--capture", capture, "--detach"};
    std::vector<char*> pointers = argv(arguments);
    // Flushed before the fork, so buffered output is not printed again by the child.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("vider-sim: fork");
        ::close(ready[0]);
        ::close(ready[1]);
        return false;
    }
    if (child == 0) {
        if (::dup2(ready[1], STDOUT_FILENO) < 0) {
            ::_exit(127);
        }
        ::execvp(pointers[0], pointers.data());
        std::fprintf(stderr, "vider-sim: cannot run %s: %s\n", daemon.c_str(), std::strerror(errno));
        ::_exit(127);
    }
    ::close(ready[1]);
    // The daemon's line, up to the end of the pipe: its first process
    // prints it and exits; the detached daemon no longer holds the pipe.
    std::string line;
    char buffer[256];
    for (;;) {
        const ssize_t got = ::read(ready[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        line.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(ready[0]);
    const int status = waitFor(child);
    // The line must hold "viderd: listening on " and ", pid ". The number comes after the last ",
    // pid ", six characters past its start, so ", pid 4321\n" gives 4321.
    const std::size_t pid = line.rfind(", pid ");
    if (status != 0 || line.find("viderd: listening on ") == std::string::npos || pid == std::string::npos) {
        std::fprintf(stderr, "vider-sim: the daemon (%s) did not start (status %d)\n", daemon.c_str(), status);
        return false;
    }
    daemonPid = static_cast<pid_t>(std::atol(line.c_str() + pid + 6));
    return true;
}

int runPreloaded(const std::vector<std::string>& arguments, const std::string& library, PreloadPlace place,
                 const std::string& socketPath)
{
    std::string preload = library;
    if (const char* existing = std::getenv("LD_PRELOAD"); existing != nullptr && *existing != '\0') {
        // An LD_PRELOAD already set is kept. `First` puts the library ahead of it, and otherwise
        // the library goes after, giving "a.so:LIB".
        preload = place == PreloadPlace::First ? library + ":" + existing : std::string(existing) + ":" + library;
    }
    std::vector<std::string> program = arguments;
    std::vector<char*> pointers = argv(program);
    std::fflush(nullptr);
    // Blocked from before the fork until the child's number is known, so
    // that none is lost in between; the child unblocks them after putting
    // back their previous handling.
    sigset_t forwarded;
    sigset_t previousMask;
    sigemptyset(&forwarded);
    for (const int signal : kForwarded) {
        sigaddset(&forwarded, signal);
    }
    ::sigprocmask(SIG_BLOCK, &forwarded, &previousMask);
    struct sigaction forwarding {};
    forwarding.sa_sigaction = forward;
    // SA_RESTART lets an interrupted `waitpid` resume. `waitFor` also retries on EINTR.
    forwarding.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&forwarding.sa_mask);
    struct sigaction previous[4] {};
    // The four entries match the four signals in `kForwarded`.
    for (std::size_t i = 0; i < 4; ++i) {
        ::sigaction(kForwarded[i], &forwarding, &previous[i]);
    }
    const pid_t child = ::fork();
    // The child gets back the previous handlers before its mask is unblocked, so no signal reaches
    // `forward` inside the child.
    if (child == 0) {
        for (std::size_t i = 0; i < 4; ++i) {
            ::sigaction(kForwarded[i], &previous[i], nullptr);
        }
        ::sigprocmask(SIG_SETMASK, &previousMask, nullptr);
        // A failed `setenv` ends the child with 127 before anything runs. An empty socket path
        // leaves VIDER_SOCKET as it is.
        if (::setenv("LD_PRELOAD", preload.c_str(), 1) != 0 ||
            (!socketPath.empty() && ::setenv("VIDER_SOCKET", socketPath.c_str(), 1) != 0)) {
            ::_exit(127);
        }
        ::execvp(pointers[0], pointers.data());
        std::fprintf(stderr, "vider-sim: cannot run %s: %s\n", program[0].c_str(), std::strerror(errno));
        ::_exit(127);
    }
    // Set before unblocking, so a signal held during the fork is forwarded to the child once the
    // mask lifts.
    runningChild = child > 0 ? child : 0;
    ::sigprocmask(SIG_SETMASK, &previousMask, nullptr);
    // A failed fork gives status 127 without any waiting.
    const int status = child < 0 ? 127 : waitFor(child);
    if (child < 0) {
        std::perror("vider-sim: fork");
    }
    // Cleared before the handlers are restored, so a late signal is not sent to a finished child.
    runningChild = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        ::sigaction(kForwarded[i], &previous[i], nullptr);
    }
    return status;
}

int runUnderInterposer(const std::vector<std::string>& arguments, const std::string& interposer,
                       const std::string& socketPath)
{
    return runPreloaded(arguments, interposer, PreloadPlace::Last, socketPath);
}

} // namespace vidersim::tools
