// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Detach.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace vidersim::daemon {

bool detach(bool& failed)
{
    failed = false;
    std::fflush(nullptr);
    const pid_t first = ::fork();
    if (first < 0) {
        failed = true;
        return false;
    }
    if (first > 0) {
        int status = 0;
        while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
        }
        failed = !WIFEXITED(status) || WEXITSTATUS(status) != 0;
        return false;
    }
    if (::setsid() < 0) {
        ::_exit(1);
    }
    const pid_t second = ::fork();
    if (second < 0) {
        ::_exit(1);
    }
    if (second > 0) {
        ::_exit(0);
    }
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
    if (null > STDERR_FILENO) {
        ::close(null);
    }
    return true;
}

} // namespace vidersim::daemon
