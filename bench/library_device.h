// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLR_BENCH_LIBRARY_DEVICE_H
#define FLR_BENCH_LIBRARY_DEVICE_H

// The device both sides of the comparison talk to: it makes one real, cheap
// system call per command, so that every call pays a kernel crossing as it
// would with the driver, and then answers at once. What it writes back is the
// same whoever asks, so the library and the hand-written call differ only in
// what they do themselves.

#include <cstddef>
#include <vector>

#include "SimulatedDevice.h"

namespace flrbench {

// One bare system call: the unit in which the library's cost is expressed.
long bareSystemCall() noexcept;

class SyscallDevice : public flrsim::Device {
public:
    // Journal reads are answered with an entry of this many bytes, or E2BIG
    // when the caller's buffer is smaller.
    explicit SyscallDevice(std::size_t journalEntrySize);

    int handleIoctl(unsigned long request, void* record) override;

private:
    std::vector<unsigned char> entry_;
};

} // namespace flrbench

#endif
