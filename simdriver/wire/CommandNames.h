// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_COMMAND_NAMES_H
#define VIDERSIM_COMMAND_NAMES_H

// The driver's commands by name ("FLR_INJECT_NOOP"), as users write them in
// fault rules and the daemon reports them: the one list the model, the
// daemon and vider-sim share.

#include <cstdint>
#include <string>

namespace vidersim::wire {

// The name of a command the driver answers; nullptr for any other number.
const char* commandNameOf(std::uint32_t number);

// The number of a command by its name; 0 for an unknown name.
std::uint32_t commandNumberOf(const std::string& name);

// Every name, in the driver's order, separated by ", ".
std::string commandNameList();

// How many commands the driver answers.
std::size_t commandCount();

} // namespace vidersim::wire

#endif
