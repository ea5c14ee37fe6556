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
    int exchangeLocked(const wire::MessageHeader& request, const unsigned char* record, const unsigned char* payload,
                       int passFd, unsigned char* answer, std::uint32_t recordSize);

    std::mutex mutex_;
    int fd_ = -1;
    // The socket's identity: a program that closed it behind our back (as
    // programs closing "all other descriptors" do) may have the number
    // reused for a file of its own, which must not be closed in its stead.
    std::uint64_t socketDevice_ = 0;
    std::uint64_t socketInode_ = 0;
    std::vector<unsigned char> entry_; // a journal entry on its way to the caller's buffer
};

} // namespace vidersim::preload

#endif
