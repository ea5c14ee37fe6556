// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLRSIM_SIMULATED_DEVICE_H
#define FLRSIM_SIMULATED_DEVICE_H

// A stand-in for the driver behind /dev/vider. The interposed open, ioctl and
// close of this library route every call on the node to the installed Device;
// any other path or descriptor goes to the system untouched.

#include <memory>

namespace flrsim {

// One "handle this ioctl" entry point. `record` is the caller's argument
// pointer. Returns the ioctl result (zero or positive) or a negated errno.
class Device {
public:
    virtual ~Device() = default;
    virtual int handleIoctl(unsigned long request, void* record) = 0;
    // Asked before each open of the node makes a descriptor: 0 lets it
    // succeed, an errno makes it fail with that error (a device behind a
    // daemon that cannot be reached is absent: ENOENT).
    virtual int acceptOpen() { return 0; }
};

// The simulated node "/dev/vider" and the descriptors opened on it.
class DeviceNode {
public:
    static constexpr const char* kPath = "/dev/vider";

    // Makes the node present, answered by `device`. Descriptors already open
    // keep the device they were opened on.
    static void install(std::shared_ptr<Device> device);

    // Makes the node absent again (open fails with ENOENT) and clears the
    // counters and any forced open failure.
    static void reset();

    // Makes every later open of the node fail with `error` (0: stop failing).
    static void failOpenWith(int error);

    // Counters since the last reset.
    static int openCount();
    static int closeCount();
    static int lastOpenFlags();
    // Descriptors open on the node right now.
    static int openDescriptorCount();
};

} // namespace flrsim

#endif
