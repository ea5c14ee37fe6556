// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_REPLAY_FAULTS_H
#define VIDERSIM_REPLAY_FAULTS_H

// Faults on top of a replay: a command named in vider-sim's --fail fails
// with the chosen errno before the recording is consulted, so the recorded
// command stays next for the program's retry. Counted per process.

#include <cstdint>
#include <map>
#include <string>

namespace vidersim::replay {

class ReplayFaults {
public:
    // "COMMAND ERRNO COUNT|always" texts separated by ';' (vider-sim's
    // control texts). False with `problem` for anything else.
    bool parse(const std::string& list, std::string& problem);

    // The errno to fail command `number` with now, or 0.
    int take(std::uint32_t number);

private:
    struct Fault {
        int error = 0;
        int remaining = 0; // -1: always
    };
    std::map<std::uint32_t, Fault> faults_;
};

} // namespace vidersim::replay

#endif
