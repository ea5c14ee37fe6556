// SPDX-License-Identifier: LGPL-2.1-or-later
#include "OutputReader.h"

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>

namespace flrctl {
namespace {

// The first wait is short, for a reader that is running; the longest
// bounds how late a reader that has gone is noticed.
constexpr int kYields = 64;
constexpr long kFirstWaitNanoseconds = 20'000;
constexpr long kLongestWaitNanoseconds = 10'000'000;

// True when the reader's end is closed. Waits at most `nanoseconds`; no event
// is asked for, so only an error or a hang-up ends the wait early.
bool readerClosed(int fd, long nanoseconds)
{
    pollfd watched{fd, 0, 0};
    const timespec timeout{0, nanoseconds};
    if (::ppoll(&watched, 1, &timeout, nullptr) <= 0) {
        return false;
    }
    return (watched.revents & (POLLERR | POLLHUP)) != 0;
}

} // namespace

OutputReader::OutputReader(int fd) : fd_(fd)
{
    struct stat attributes {};
    if (::fstat(fd, &attributes) == 0) {
        pipe_ = S_ISFIFO(attributes.st_mode);
        socket_ = S_ISSOCK(attributes.st_mode);
    }
}

bool OutputReader::present() const
{
    return !(pipe_ || socket_) || !readerClosed(fd_, 0);
}

bool OutputReader::waitUntilRead(bool (*stop)()) const
{
    if (!pipe_) {
        return true;
    }
    long wait = kFirstWaitNanoseconds;
    for (int round = 0;; ++round) {
        int unread = 0;
        // FIONREAD on either end of a pipe counts the bytes in it. A pipe
        // that cannot tell is not waited for.
        if (::ioctl(fd_, FIONREAD, &unread) != 0 || unread == 0 || stop()) {
            return true;
        }
        // A running reader takes the entry within microseconds: giving it
        // the processor costs less than the shortest sleep.
        if (round < kYields) {
            sched_yield();
            continue;
        }
        if (readerClosed(fd_, wait)) {
            // The reader may have read the last byte just before it closed.
            return ::ioctl(fd_, FIONREAD, &unread) == 0 && unread == 0;
        }
        wait = std::min(2 * wait, kLongestWaitNanoseconds);
    }
}

void ignoreBrokenPipes()
{
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

} // namespace flrctl
