// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ModelDevice.h"

#include <linux/ioctl.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "SelfMemory.h"

namespace vidersim {

ModelDevice::ModelDevice(std::unique_ptr<CaptureSource> capture, ModelOptions options)
    : model_(std::move(capture), options)
{
}

int ModelDevice::handleIoctl(unsigned long request, void* record)
{
    // The kernel passes the command as 32 bits.
    const auto number = static_cast<std::uint32_t>(request);
    if (commandName(number) == nullptr) {
        return model_.execute(number, nullptr, caller_);
    }
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(record));
    const bool answers = (_IOC_DIR(number) & _IOC_READ) != 0;

    // A record the caller does not send starts zeroed, as the module's does.
    std::vector<unsigned char> copy(_IOC_SIZE(number), 0);
    RecordAccess access = RecordAccess::Whole;
    if ((_IOC_DIR(number) & _IOC_WRITE) != 0 && !readOwnMemory(address, copy.data(), copy.size())) {
        access = RecordAccess::Unreadable;
    } else if (answers && !writeOwnMemory(address, copy.data(), copy.size())) {
        // Proven writable first, so no effect is ever reported as EFAULT.
        access = RecordAccess::Unwritable;
    }
    const int result = model_.execute(number, copy.data(), caller_, access);
    if (result >= 0 && answers && !writeOwnMemory(address, copy.data(), copy.size())) {
        return -EFAULT;
    }
    return result;
}

} // namespace vidersim
