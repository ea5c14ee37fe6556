// SPDX-License-Identifier: LGPL-2.1-or-later
#include "StopSignals.h"

#include <signal.h>
#include <time.h>

#include <csignal>

namespace flrctl {
namespace {

volatile std::sig_atomic_t stopFlag = 0;

extern "C" void noteStopSignal(int /*signal*/)
{
    stopFlag = 1;
}

} // namespace

void catchStopSignals()
{
    struct sigaction action {};
    action.sa_handler = noteStopSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls are restarted, so a signal arriving while a
    // command is under way does not turn into a failed command: the loop
    // sees the flag once the command is done. Sleeps still end early.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool stopRequested()
{
    return stopFlag != 0;
}

void pauseBriefly(long milliseconds)
{
    const struct timespec interval {
        milliseconds / 1000, (milliseconds % 1000) * 1000000L
    };
    nanosleep(&interval, nullptr);
}

} // namespace flrctl
