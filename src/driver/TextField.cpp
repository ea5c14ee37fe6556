// SPDX-License-Identifier: LGPL-2.1-or-later
#include "driver/TextField.h"

#include <cerrno>
#include <string>

#include "driver/RequestFrame.h"

namespace flr {

// For FLR_STAT_FS the message reads "FLR_STAT_FS ioctl() not issued: null string argument", with
// code EINVAL.
void throwNullText(const char* function, const char* commandName)
{
    throwFailure(function, std::string(commandName) + " ioctl() not issued: null string argument", EINVAL);
}

} // namespace flr
