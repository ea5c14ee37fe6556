// SPDX-License-Identifier: LGPL-2.1-or-later
#include "FlrDriver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "driver/DeviceProtocol.h"
#include "driver/RequestFrame.h"

// The lock holder is constructed (member initialisation) before the device is
// opened, and destroyed after it is closed.
FlrDriver::FlrDriver() : deviceFd(-1)
{
    // O_CLOEXEC: the descriptor is private to this handle; a program the
    // caller executes must not silently keep the driver open.
    deviceFd = ::open(flr::kDevicePath, O_RDWR | O_CLOEXEC);
    if (deviceFd < 0) {
        // The code is -1, not errno: errno reaches the caller in the text only.
        flr::throwFailure("FlrDriver", std::string("Failed to open /dev/vider: ") + flr::systemErrorText(errno), -1);
    }
}

FlrDriver::~FlrDriver()
{
    if (deviceFd >= 0) {
        ::close(deviceFd);
    }
}
