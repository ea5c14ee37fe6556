// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_COMMAND_CALL_H
#define VIDERSIM_COMMAND_CALL_H

// One command on its way through the model: its name and caller, and the
// reason a handler gives for a refusal, which the last error reports after
// the command's name.

#include <string>

#include "CallerContext.h"

namespace vidersim {

class CommandCall {
public:
    CommandCall(const char* command, CallerContext& caller) : command_(command), caller_(caller) {}

    const char* command() const { return command_; }
    CallerContext& caller() { return caller_; }
    const std::string& reason() const { return reason_; }

    // Sets the reason, cut as the module cuts it (127 bytes).
    void explain(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Explains and answers the negated `error`, for `return call.refuse(...)`.
    int refuse(int error, const char* format, ...) __attribute__((format(printf, 3, 4)));

private:
    const char* command_;
    CallerContext& caller_;
    std::string reason_;
};

} // namespace vidersim

#endif
