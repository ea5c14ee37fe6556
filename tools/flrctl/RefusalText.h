// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLRCTL_REFUSAL_TEXT_H
#define FLRCTL_REFUSAL_TEXT_H

// What flrctl says when the driver, or the system, refuses: the library's
// message with the driver's own reason beside it, then where the refusal
// came from, its code, and what the code means for that command in plain
// words, with what to do about it.

#include <string>

#include <FlrDriver.h>
#include <OxException.h>

namespace flrctl {

// The driver's reason for the refusal, as getLastError reports it ("file
// system 28 is already captured"), or empty. Taken only when the last
// refusal the driver recorded is this command's with this code: another
// process's refusal in between is not passed off as this one's. `driver` is
// null when the device could not be opened.
std::string driverReason(FlrDriver* driver, const OxException& failure);

// The plain-words meaning of `code` for the command `command` (the name in
// the library's message, "FLR_START_FS"), or empty when there is nothing
// to add to the system's text. `code` -1 with the device's open failure
// gives the hint of a missing driver.
std::string refusalMeaning(const std::string& command, int code);

// The lines written to standard error, each starting with "flrctl: ".
std::string refusalText(const OxException& failure, const std::string& reason);

} // namespace flrctl

#endif
