// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_COMMAND_TABLE_H
#define VIDERSIM_COMMAND_TABLE_H

// The commands the driver answers: exact number, name for the last error,
// and handler. A number whose size, direction or type differ from these is
// another command, which the driver does not answer.

#include <cstdint>
#include <string>

#include "CommandCall.h"
#include "ModelState.h"

namespace vidersim {

// Answers 0 or a positive result, or a negated errno explained in `call`.
using CommandHandler = int (*)(ModelState& model, void* record, CommandCall& call);

struct Command {
    std::uint32_t number;
    const char* name; // as wire::commandNameOf gives it
    CommandHandler handle;
};

const Command* findCommand(std::uint32_t number);
const Command* findCommand(const std::string& name);

} // namespace vidersim

#endif
