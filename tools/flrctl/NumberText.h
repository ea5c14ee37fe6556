// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLRCTL_NUMBER_TEXT_H
#define FLRCTL_NUMBER_TEXT_H

// Numbers given on the command line: decimal, or hexadecimal after "0x".
// A leading zero does not mean octal, so "010" is ten, as a user reads it.
// Anything else (empty, trailing characters, out of range) is a UsageError
// naming `what`.

#include <cstdint>
#include <string_view>

namespace flrctl {

std::uint64_t parseUnsigned(std::string_view text, std::string_view what, std::uint64_t maximum = UINT64_MAX);

std::int64_t parseSigned(std::string_view text, std::string_view what, std::int64_t minimum = INT64_MIN,
                         std::int64_t maximum = INT64_MAX);

} // namespace flrctl

#endif
