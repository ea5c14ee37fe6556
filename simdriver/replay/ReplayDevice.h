// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_REPLAY_DEVICE_H
#define VIDERSIM_REPLAY_DEVICE_H

// The device of a replayed program: no driver, no daemon. Each thread's
// commands are matched in order with the commands the same thread sent when
// the program was recorded (processes numbered by their first command, in
// the recording and in this run alike; threads by their first command within
// their process). A match is answered as the driver answered then: the
// record's output fields, the result or errno, the journal bytes written
// into the caller's buffer. A command that differs in its number or in an
// input field (addresses, descriptors and gaps are not compared) is answered
// with EPROTO and reported on standard error with both sides; with
// skipMismatches the recording is searched forward for the command instead,
// and the commands passed over are dropped.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "RecordingReader.h"
#include "ReplayFaults.h"
#include "ReplaySettings.h"
#include "SimulatedDevice.h"

namespace vidersim::replay {

class ReplayDevice : public flrsim::Device {
public:
    ReplayDevice(ReplaySettings settings, Recording recording, ReplayFaults faults);

    int handleIoctl(unsigned long request, void* record) override;

    void beforeFork() { mutex_.lock(); }
    void afterFork() { mutex_.unlock(); }

private:
    struct Thread {
        std::vector<std::size_t> commands; // indices into recording_.commands
    };
    struct Process {
        std::vector<Thread> threads;
    };
    struct Live {
        std::uint32_t number = 0;
        bool unreadable = false;
        std::vector<unsigned char> in;   // names replaced when the recording's are
        std::vector<unsigned char> raw;  // as the caller sent it
        bool dataUnreadable = false;
        std::vector<unsigned char> data;
    };

    void enterProcess();
    Live readLive(std::uint32_t number, std::uint64_t address) const;
    // "" when `recorded` matches; else what differs.
    std::string difference(const RecordedCommand& recorded, const Live& live) const;
    int answer(const RecordedCommand& recorded, const Live& live, std::uint64_t address) const;
    void report(std::size_t thread, std::size_t position, const RecordedCommand* recorded, const Live& live,
                const std::string& what);

    ReplaySettings settings_;
    Recording recording_;
    ReplayFaults faults_;
    std::vector<Process> processes_;

    std::mutex mutex_;
    long pid_ = 0;          // the process the state below is for
    std::uint32_t processNumber_ = 0;
    std::map<long, std::size_t> threadNumbers_;
    std::vector<std::size_t> cursors_; // per thread number: its next recorded command
};

} // namespace vidersim::replay

#endif
