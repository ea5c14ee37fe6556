// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLRMIRROR_STATE_FILE_H
#define FLRMIRROR_STATE_FILE_H

// What one run leaves for the next, so that it catches up from the journal
// instead of copying again: which trees it mirrors, on which file system,
// and the identifier of every directory of SRC with its relative path.
// Written only when a run ends cleanly, and removed when a run starts, so a
// run that ended any other way leaves none and the next one compares the
// trees.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace flrmirror {

struct State {
    std::string src;
    std::string dst;
    std::uint64_t fsId = 0;
    std::unordered_map<std::string, std::string> directories; // identifier bytes -> relative path
};

// Nothing when there is no state file or it is not one this program wrote.
std::optional<State> loadState(const std::string& path);
// Written whole to a temporary name and renamed over `path`.
void saveState(const std::string& path, const State& state);

} // namespace flrmirror

#endif
