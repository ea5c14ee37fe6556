// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ErrnoNames.h"

#include <cstring>

namespace vidersim::wire {
namespace {

constexpr int kLargestError = 4095; // what an ioctl can return negated

} // namespace

int parseErrno(const std::string& text)
{
    if (text.empty()) {
        return 0;
    }
    // All-digit text is taken as a number. More than four digits is refused before stoi, which
    // keeps stoi from overflowing. "4096" passes the length check but exceeds kLargestError and
    // gives 0, and "0" also gives 0.
    if (text.find_first_not_of("0123456789") == std::string::npos) {
        if (text.size() > 4) {
            return 0;
        }
        const int number = std::stoi(text);
        return number >= 1 && number <= kLargestError ? number : 0;
    }
    // Otherwise the text must equal a C library name exactly. Each number in range is tried in
    // turn, and the first match wins.
    for (int error = 1; error <= kLargestError; ++error) {
        const char* name = ::strerrorname_np(error);
        if (name != nullptr && text == name) {
            return error;
        }
    }
    return 0;
}

std::string errnoName(int error)
{
    const char* name = ::strerrorname_np(error);
    return name != nullptr ? std::string(name) : std::to_string(error);
}

} // namespace vidersim::wire
