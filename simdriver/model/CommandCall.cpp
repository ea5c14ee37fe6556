// SPDX-License-Identifier: LGPL-2.1-or-later
#include "CommandCall.h"

#include <cstdarg>
#include <cstdio>

namespace vidersim {

namespace {

// The module keeps its reason in a 128-byte field.
constexpr std::size_t kReasonSize = 128;

// Formats into a fixed buffer the size of the module's field, so the text can never be longer than
// the module could hold.
std::string format(const char* text, va_list arguments)
{
    char reason[kReasonSize];
    // vsnprintf writes at most 127 characters and the NUL, so a longer reason is cut rather than
    // overrun; a 200-byte message keeps its first 127 bytes.
    std::vsnprintf(reason, sizeof(reason), text, arguments);
    return reason;
}

} // namespace

void CommandCall::explain(const char* text, ...)
{
    va_list arguments;
    va_start(arguments, text);
    reason_ = format(text, arguments);
    va_end(arguments);
}

int CommandCall::refuse(int error, const char* text, ...)
{
    va_list arguments;
    va_start(arguments, text);
    // Each call replaces any earlier reason, so only the last explanation reaches the last error.
    reason_ = format(text, arguments);
    va_end(arguments);
    return -error;
}

} // namespace vidersim
