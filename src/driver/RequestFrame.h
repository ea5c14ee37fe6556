// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLR_DRIVER_REQUEST_FRAME_H
#define FLR_DRIVER_REQUEST_FRAME_H

// The one path by which every method reaches the driver, and the one place
// where failures become exceptions, so that every message and code is built
// the same way.

#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "driver/DeviceProtocol.h"

namespace flr {

// Source file name that every exception of the handle carries.
inline constexpr char kSourceFile[] = "FlrDriver";

// The system's text for an error number.
std::string systemErrorText(int error);

// Throws OxException(function, message, kSourceFile, line, code). The
// throwing functions are cold: every method's path to the driver is laid out
// for success.
[[noreturn, gnu::cold]] void throwFailure(const char* function, const std::string& message, int code);

// Throws the failure of a command: "<NAME> ioctl() failed: <system text>",
// with the error number as code.
[[noreturn, gnu::cold]] void throwCommandFailure(const char* function, const char* commandName, int error);

// Issues one ioctl with the record's address. Only the sign of the driver's
// result is looked at: returns 0 on success (zero or positive), else errno.
// Inline, so that a method reaches the system call with no call of its own
// in between.
inline int issueCommand(int deviceFd, std::uint32_t commandNumber, void* record) noexcept
{
    // The 32-bit number is passed zero-extended as the unsigned long request.
    if (::ioctl(deviceFd, static_cast<unsigned long>(commandNumber), record) < 0) {
        return errno;
    }
    return 0;
}

// Issues the command and returns 0, or the errno it failed with, for the
// methods that turn some errno values into ordinary results.
template <typename Record>
int tryRequest(int deviceFd, const Command<Record>& command, Record& record) noexcept
{
    return issueCommand(deviceFd, command.number, &record);
}

// Issues the command and throws its failure, whatever the errno.
template <typename Record>
void request(int deviceFd, const char* function, const Command<Record>& command, Record& record)
{
    if (const int error = tryRequest(deviceFd, command, record); error != 0) {
        throwCommandFailure(function, command.name, error);
    }
}

} // namespace flr

#endif
