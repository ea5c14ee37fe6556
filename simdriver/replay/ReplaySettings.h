// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_REPLAY_SETTINGS_H
#define VIDERSIM_REPLAY_SETTINGS_H

// How vider-sim asked for a program to be replayed, as the replaying
// interposer finds it in its environment.

#include <string>

namespace vidersim::replay {

struct ReplaySettings {
    std::string recording;   // VIDER_REPLAY
    bool journalOnly = false; // VIDER_REPLAY_MODE=journal-only
    bool skipMismatches = false; // VIDER_REPLAY_SKIP_MISMATCHES=1
    std::string faults;      // VIDER_REPLAY_FAULTS: control texts, ';'-separated
    std::string statePath;   // VIDER_REPLAY_STATE
};

} // namespace vidersim::replay

#endif
