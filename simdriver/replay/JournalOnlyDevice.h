// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_JOURNAL_ONLY_DEVICE_H
#define VIDERSIM_JOURNAL_ONLY_DEVICE_H

// The device of a journal-only replay: the journal entries the driver
// delivered while the program was recorded, served in the recording's order
// to whatever journal reads the replayed program makes, as the driver
// serves its journal: E2BIG (the entry kept) for a buffer too small, EAGAIN
// once none is left, the entry's length otherwise. Every other command
// succeeds without effect and answers zeros in its output fields, so that a
// consumer's set-up (capture start, resets) does not stand in its way.
// Each process of the program reads the entries from the first.

#include <cstdint>
#include <mutex>
#include <vector>

#include "RecordingReader.h"
#include "ReplayFaults.h"
#include "SimulatedDevice.h"

namespace vidersim::replay {

class JournalOnlyDevice : public flrsim::Device {
public:
    JournalOnlyDevice(const Recording& recording, ReplayFaults faults);

    int handleIoctl(unsigned long request, void* record) override;

    void beforeFork() { mutex_.lock(); }
    void afterFork() { mutex_.unlock(); }

private:
    int nextEntry(std::uint64_t address);
    static int zeroAnswer(std::uint32_t number, std::uint64_t address);

    std::vector<std::vector<unsigned char>> entries_;
    ReplayFaults faults_;
    std::mutex mutex_;
    std::size_t next_ = 0;
};

} // namespace vidersim::replay

#endif
