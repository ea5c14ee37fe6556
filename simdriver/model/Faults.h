// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_FAULTS_H
#define VIDERSIM_FAULTS_H

// Refusals on demand, for testing callers' error paths: a command fails with
// a chosen errno a number of times, or always, before it has any effect.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vidersim {

class Faults {
public:
    // `count` < 0: always; 0: no fault for the command.
    void set(std::uint32_t number, int error, int count);
    void clear() { faults_.clear(); }

    // The errno the command `number` fails with now (one use taken), 0 for none.
    int take(std::uint32_t number);

    struct Fault {
        int error;
        int remaining; // < 0: always
    };
    const std::map<std::uint32_t, Fault>& all() const { return faults_; }

private:
    std::map<std::uint32_t, Fault> faults_;
};

} // namespace vidersim

#endif
