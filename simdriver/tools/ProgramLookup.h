// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_PROGRAM_LOOKUP_H
#define VIDERSIM_PROGRAM_LOOKUP_H

// Whether PROGRAM can be run, found as execvp finds it (a name with a slash
// as it is, any other in PATH), checked before vider-sim starts anything.

#include <string>

namespace vidersim::tools {

// 0 when `program` names an executable file; else the status a shell gives
// (127: not found, 126: found but not executable) with the reason in
// `problem`.
int checkProgram(const std::string& program, std::string& problem);

} // namespace vidersim::tools

#endif
