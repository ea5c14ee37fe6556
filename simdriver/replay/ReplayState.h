// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_REPLAY_STATE_H
#define VIDERSIM_REPLAY_STATE_H

// What the processes of one replayed program share, in a small file that
// vider-sim makes for the run: the number the next process to issue its
// first command gets (processes are matched with the recording's by that
// order), and how many commands differed from the recording, for
// vider-sim's summary. Each update holds the file's lock.

#include <cstdint>
#include <string>

namespace vidersim::replay {

struct ReplayCounts {
    std::uint32_t processes = 0;
    std::uint32_t mismatches = 0;
};

// This process's number: 0 for the first process, and 0 without a file.
std::uint32_t takeProcessNumber(const std::string& path);

void countMismatch(const std::string& path);

// The counts in the file (zero when it cannot be read).
ReplayCounts readReplayCounts(const std::string& path);

} // namespace vidersim::replay

#endif
