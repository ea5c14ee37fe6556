// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_DETAIL_STATISTICS_H
#define VIDERSIM_DETAIL_STATISTICS_H

// Detail statistics for single files: between FLR_IOC_START_DETAIL_STAT and
// FLR_IOC_STOP_DETAIL_STAT the driver counts the TWRITE injections for the
// file and their bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vider_protocol.h"

namespace vidersim {

class DetailStatistics {
public:
    struct Counts {
        std::uint64_t bytes = 0;
        std::uint32_t writes = 0;
    };

    bool running(std::uint64_t fsId, const vider_fid& fid) const;
    void start(std::uint64_t fsId, const vider_fid& fid);
    // False when statistics were not running for the file.
    bool stop(std::uint64_t fsId, const vider_fid& fid, Counts& counts);
    void noteWrite(std::uint64_t fsId, const vider_fid& fid, std::uint32_t length);

private:
    struct Detail {
        std::uint64_t fsId;
        vider_fid fid;
        Counts counts;
    };
    // The index of the file's statistics, details_.size() when none run.
    std::size_t indexOf(std::uint64_t fsId, const vider_fid& fid) const;
    std::vector<Detail> details_;
};

} // namespace vidersim

#endif
