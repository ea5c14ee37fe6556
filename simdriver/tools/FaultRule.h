// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_FAULT_RULE_H
#define VIDERSIM_FAULT_RULE_H

#include <string>

namespace vidersim::tools {

// "COMMAND=ERRNO[:COUNT|always]" (ERRNO a name such as EIO or a number;
// COUNT 1 when left out) as the daemon's control text
// "fault COMMAND ERRNO COUNT|always". False, with the reason in `problem`,
// for anything else, an unknown command name included (the reason lists
// the names).
bool faultControlText(const std::string& rule, std::string& text, std::string& problem);

} // namespace vidersim::tools

#endif
