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

std::vector<char*> argv(std::vector<std::string>& arguments)
{
    std::vector<char*> pointers;
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

bool startDaemon(const std::string& daemon, const std::string& socketPath, const std::string& capture)
{
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        std::perror("vider-sim: pipe");
        return false;
    }
    std::vector<std::string> arguments{daemon, "--socket", socketPath, "--capture", capture, "--detach"};
    std::vector<char*> pointers = argv(arguments);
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
    if (status != 0 || line.find("viderd: listening on ") == std::string::npos) {
        std::fprintf(stderr, "vider-sim: the daemon (%s) did not start (status %d)\n", daemon.c_str(), status);
        return false;
    }
    return true;
}

int runPreloaded(const std::vector<std::string>& arguments, const std::string& library, PreloadPlace place,
                 const std::string& socketPath)
{
    std::string preload = library;
    if (const char* existing = std::getenv("LD_PRELOAD"); existing != nullptr && *existing != '\0') {
        preload = place == PreloadPlace::First ? library + ":" + existing : std::string(existing) + ":" + library;
    }
    std::vector<std::string> program = arguments;
    std::vector<char*> pointers = argv(program);
    std::fflush(nullptr);
    // As system() does: a terminal's interrupt is the program's to handle;
    // vider-sim waits for it and reports how it ended.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction previousInt {};
    struct sigaction previousQuit {};
    ::sigaction(SIGINT, &ignore, &previousInt);
    ::sigaction(SIGQUIT, &ignore, &previousQuit);
    const pid_t child = ::fork();
    if (child == 0) {
        ::sigaction(SIGINT, &previousInt, nullptr);
        ::sigaction(SIGQUIT, &previousQuit, nullptr);
        if (::setenv("LD_PRELOAD", preload.c_str(), 1) != 0 ||
            (!socketPath.empty() && ::setenv("VIDER_SOCKET", socketPath.c_str(), 1) != 0)) {
            ::_exit(127);
        }
        ::execvp(pointers[0], pointers.data());
        std::fprintf(stderr, "vider-sim: cannot run %s: %s\n", program[0].c_str(), std::strerror(errno));
        ::_exit(127);
    }
    const int status = child < 0 ? 127 : waitFor(child);
    if (child < 0) {
        std::perror("vider-sim: fork");
    }
    ::sigaction(SIGINT, &previousInt, nullptr);
    ::sigaction(SIGQUIT, &previousQuit, nullptr);
    return status;
}

int runUnderInterposer(const std::vector<std::string>& arguments, const std::string& interposer,
                       const std::string& socketPath)
{
    return runPreloaded(arguments, interposer, PreloadPlace::Last, socketPath);
}

} // namespace vidersim::tools
