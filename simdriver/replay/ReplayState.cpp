// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ReplayState.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "UniqueFd.h"

namespace vidersim::replay {
namespace {

// Applies `change` to the counts under the file's lock; the counts before.
template <typename Change>
ReplayCounts update(const std::string& path, Change change)
{
    // Zero counts come back for an empty path, a file that cannot be opened or locked, and a
    // failed write; a short read, as from an empty file, starts from zero counts.
    ReplayCounts counts;
    if (path.empty()) {
        return counts;
    }
    const UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd || ::flock(fd.get(), LOCK_EX) != 0) {
        return counts;
    }
    if (::pread(fd.get(), &counts, sizeof counts, 0) != static_cast<ssize_t>(sizeof counts)) {
        counts = ReplayCounts{};
    }
    // The change is made to a copy so the caller gets the counts from before it: takeProcessNumber
    // gives 0 to the first process, 1 to the next.
    ReplayCounts changed = counts;
    change(changed);
    if (::pwrite(fd.get(), &changed, sizeof changed, 0) != static_cast<ssize_t>(sizeof changed)) {
        counts = ReplayCounts{};
    }
    ::flock(fd.get(), LOCK_UN);
    return counts;
}

} // namespace

std::uint32_t takeProcessNumber(const std::string& path)
{
    return update(path, [](ReplayCounts& counts) { ++counts.processes; }).processes;
}

void countMismatch(const std::string& path)
{
    update(path, [](ReplayCounts& counts) { ++counts.mismatches; });
}

ReplayCounts readReplayCounts(const std::string& path)
{
    // The empty change writes the same bytes back, so a read also waits for the lock.
    return update(path, [](ReplayCounts&) {});
}

} // namespace vidersim::replay
