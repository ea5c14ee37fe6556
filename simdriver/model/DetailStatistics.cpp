// SPDX-License-Identifier: LGPL-2.1-or-later
#include "DetailStatistics.h"

#include <limits>

#include "FileIdentity.h"

namespace vidersim {

// Linear search by file system and identifier; details_.size() is the not-found answer that every
// caller compares against.
std::size_t DetailStatistics::indexOf(std::uint64_t fsId, const vider_fid& fid) const
{
    std::size_t index = 0;
    while (index < details_.size() &&
           (details_[index].fsId != fsId || !sameIdentifier(details_[index].fid, fid))) {
        ++index;
    }
    return index;
}

bool DetailStatistics::running(std::uint64_t fsId, const vider_fid& fid) const
{
    return indexOf(fsId, fid) < details_.size();
}

void DetailStatistics::start(std::uint64_t fsId, const vider_fid& fid)
{
    // Appends without looking for a duplicate; startDetailStat checks running() first.
    details_.push_back(Detail{fsId, fid, Counts{}});
}

bool DetailStatistics::stop(std::uint64_t fsId, const vider_fid& fid, Counts& counts)
{
    const std::size_t index = indexOf(fsId, fid);
    if (index == details_.size()) {
        return false;
    }
    counts = details_[index].counts;
    // Counts are copied out before the erase, which invalidates the element.
    details_.erase(details_.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

void DetailStatistics::noteWrite(std::uint64_t fsId, const vider_fid& fid, std::uint32_t length)
{
    const std::size_t index = indexOf(fsId, fid);
    // Writes to a file without running statistics are ignored.
    if (index == details_.size()) {
        return;
    }
    Counts& counts = details_[index].counts;
    counts.bytes += length;
    // Writes stop at the uint32 maximum instead of wrapping to 0; bytes are added without a cap.
    if (counts.writes < std::numeric_limits<std::uint32_t>::max()) {
        ++counts.writes;
    }
}

} // namespace vidersim
