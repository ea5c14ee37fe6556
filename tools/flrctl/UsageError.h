// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLRCTL_USAGE_ERROR_H
#define FLRCTL_USAGE_ERROR_H

// Input the tool refuses by itself (an identifier that does not parse, a
// number out of range, a path that does not exist), before the driver is
// opened: such a mistake must never reach the driver.

#include <stdexcept>
#include <string>

namespace flrctl {

class UsageError : public std::runtime_error {
public:
    explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace flrctl

#endif
