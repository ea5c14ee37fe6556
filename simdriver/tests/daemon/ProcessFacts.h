// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_TEST_PROCESS_FACTS_H
#define VIDERSIM_TEST_PROCESS_FACTS_H

// What /proc tells of another process (the daemon under test): how many
// descriptors it holds, how much CPU time it has used, and its limits.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace vidersim::test {

// Entries of /proc/PID/fd (only those whose target begins with `kind`,
// such as "socket:", when one is given); 0 when it cannot be read.
std::size_t descriptorCount(pid_t pid, const std::string& kind = "");

// Wait, polling, until the process holds exactly `count` descriptors (of
// `kind`), or at least `count`: true once it does, false when `limit`
// passed first.
bool awaitDescriptorCount(pid_t pid, std::size_t count, std::chrono::milliseconds limit, const std::string& kind = "");
bool awaitDescriptorCountAtLeast(pid_t pid, std::size_t count, std::chrono::milliseconds limit);

// User plus system time of all its threads, in clock ticks (/proc/PID/stat).
long cpuTicks(pid_t pid);

// The "Max open files" line of /proc/PID/limits, spaces squeezed:
// "Max open files 160 160 files".
std::string descriptorLimitLine(pid_t pid);

} // namespace vidersim::test

#endif
