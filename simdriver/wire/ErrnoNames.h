// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_ERRNO_NAMES_H
#define VIDERSIM_ERRNO_NAMES_H

// Error numbers as users write them on command lines and in control texts:
// a name ("EIO") or a number ("5").

#include <string>

namespace vidersim::wire {

// 1..4095, or 0 when `text` is neither a known name nor such a number.
int parseErrno(const std::string& text);

// "EIO", or the number as text when the C library has no name for it.
std::string errnoName(int error);

} // namespace vidersim::wire

#endif
