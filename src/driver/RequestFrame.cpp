// SPDX-License-Identifier: LGPL-2.1-or-later
#include "driver/RequestFrame.h"

#include <cstring>

#include <OxException.h>

namespace flr {

std::string systemErrorText(int error)
{
    // glibc's strerror keeps its text for unknown numbers per thread, so this
    // is safe from several threads at once.
    return std::strerror(error);
}

void throwFailure(const char* function, const std::string& message, int code)
{
    throw OxException(function, message, kSourceFile, __LINE__, code);
}

void throwCommandFailure(const char* function, const char* commandName, int error)
{
    throwFailure(function, std::string(commandName) + " ioctl() failed: " + systemErrorText(error), error);
}

} // namespace flr
