// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Detach.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vidersim::daemon {

bool detach(bool& failed, pid_t& daemonPid)
{
    failed = false;
    daemonPid = -1;
    // The middle process tells the original the daemon's process id.
    int told[2];
    // O_CLOEXEC keeps both pipe ends out of any program the processes later exec.
    if (::pipe2(told, O_CLOEXEC) != 0) {
        failed = true;
        return false;
    }
    // Buffered stdio output is flushed first; otherwise each forked copy would write it again.
    std::fflush(nullptr);
    const pid_t first = ::fork();
    if (first < 0) {
        ::close(told[0]);
        ::close(told[1]);
        failed = true;
        return false;
    }
    if (first > 0) {
        ::close(told[1]);
        pid_t second = -1;
        ssize_t got = -1;
        do {
            got = ::read(told[0], &second, sizeof second);
        } while (got < 0 && errno == EINTR);
        ::close(told[0]);
        int status = 0;
        while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
        }
        // Failure when the middle process did not exit with 0, or fewer bytes than a pid arrived.
        // For example, read returns 0 when the middle process exited before writing.
        failed = !WIFEXITED(status) || WEXITSTATUS(status) != 0 || got != static_cast<ssize_t>(sizeof second);
        daemonPid = second;
        return false;
    }
    ::close(told[0]);
    // setsid drops the controlling terminal. The second fork then makes the daemon a non-leader of
    // that session, so opening a terminal cannot make it the controlling one.
    if (::setsid() < 0) {
        ::_exit(1);
    }
    const pid_t second = ::fork();
    if (second < 0) {
        ::_exit(1);
    }
    if (second > 0) {
        // The middle process reports the daemon's pid and leaves through _exit, which runs no
        // atexit handlers and flushes no stdio.
        const bool sent = ::write(told[1], &second, sizeof second) == static_cast<ssize_t>(sizeof second);
        ::_exit(sent ? 0 : 1);
    }
    ::close(told[1]);
    if (::chdir("/") != 0) {
        ::_exit(1);
    }
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) {
        ::_exit(1);
    }
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    // Closed only when it is not one of the three standard descriptors it was just copied onto.
    if (null > STDERR_FILENO) {
        ::close(null);
    }
    return true;
}

} // namespace vidersim::daemon
