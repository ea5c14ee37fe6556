// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_DAEMON_DEVICE_H
#define VIDERSIM_DAEMON_DEVICE_H

// The device behind the interposed /dev/vider of a program run under
// libvider-preload.so: every command goes to viderd over one connection per
// process, made when the node is first opened (or, in a forked child, when
// first used), and commands take turns on it.

#include <cstdint>
#include <mutex>
#include <vector>

#include "SimulatedDevice.h"
#include "WireFormat.h"

namespace vidersim::preload {

class DaemonDevice : public flrsim::Device {
public:
    int acceptOpen() override;
    int handleIoctl(unsigned long request, void* record) override;

    // pthread_atfork: the child leaves the parent's connection to the parent.
    void beforeFork();
    void afterForkInParent();
    void afterForkInChild();

private:
    // 0 once connected; else the errno an open reports.
    int connectLocked();
    void dropLocked();
    // Where a reply's record goes: the caller's record itself, or our own
    // copy when the caller's cannot take it.
    struct Answer {
        unsigned char* target;
        unsigned char* copy;
        bool recordInPlace;             // the request's record is sent from the caller's memory
        bool recordUnreachable = false; // ... which could not be read: nothing was sent
        std::uint64_t recordAddress = 0; // the caller's record
        bool recordWritten = false;      // the answer is in it already (with a journal entry)
    };
    int exchangeLocked(const wire::MessageHeader& request, const unsigned char* record, const unsigned char* payload,
                       int passFd, Answer& answer, std::uint32_t recordSize);
    // A command whose record the daemon alone reads; kUnreachable when the
    // record could not be read and nothing was sent.
    int ioctlInPlace(std::uint32_t number, std::uint32_t size, bool answers, unsigned char* record);
    // A command whose record is read into a copy first (TWRITE's block and
    // OPEN_BY_FID's descriptor are taken from it, and an unreachable record
    // is reported to the daemon, which refuses it as the driver does).
    int ioctlThroughCopy(std::uint32_t number, std::uint32_t size, bool answers, std::uint64_t address);

    std::mutex mutex_;
    int fd_ = -1;
    // The socket's identity: a program that closed it behind our back (as
    // programs closing "all other descriptors" do) may have the number
    // reused for a file of its own, which must not be closed in its stead.
    std::uint64_t socketDevice_ = 0;
    std::uint64_t socketInode_ = 0;
    std::vector<unsigned char> entry_; // room for a journal entry on its way to the caller's buffer
};

} // namespace vidersim::preload

#endif
