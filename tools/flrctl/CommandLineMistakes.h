// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLRCTL_COMMAND_LINE_MISTAKES_H
#define FLRCTL_COMMAND_LINE_MISTAKES_H

// A command line the parser refused, told in words a user can act on: the
// word that is wrong and the nearest valid one ("unknown command 'jornal';
// did you mean 'journal'?"), rather than what the parser noticed first
// ("A subcommand is required").

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace flrctl {

// The lines for standard error, each starting with the program's name and
// the command reached ("flrctl capture: ..."), ending with where to find
// help. `arguments` are the program's arguments without its name.
std::string describeParseError(CLI::App& app, const std::vector<std::string>& arguments,
                               const CLI::ParseError& error);

// The number of single-character insertions, deletions, replacements and
// swaps of neighbours that turn one word into the other.
std::size_t editDistance(const std::string& from, const std::string& to);

} // namespace flrctl

#endif
