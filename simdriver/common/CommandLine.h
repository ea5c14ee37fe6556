// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_COMMAND_LINE_H
#define VIDERSIM_COMMAND_LINE_H

// What viderd and vider-sim check the same way on their command lines: a
// value that is really the next option, usage errors worded with the
// program's name, and the journal's size limit.

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

namespace vidersim::tools {

// A path option's value that starts with "-" is the next option, taken as
// a value because the path was left out ("--socket --detach").
inline const CLI::Validator NotAnOption(
    [](std::string& value) -> std::string {
        if (!value.empty() && value[0] == '-') {
            return "'" + value + "' is an option, not a path: the path is missing (for a file whose name starts "
                   "with '-', write ./" + value + ")";
        }
        return "";
    },
    "PATH");

// Help and version go to standard output with status 0; any other error to
// standard error as "PROGRAM: what was wrong", with status 2.
inline int reportParseError(const CLI::App& app, const CLI::ParseError& error)
{
    if (error.get_exit_code() == 0) {
        return app.exit(error) == 0 ? 0 : 2;
    }
    const std::string name = app.get_name();
    std::fprintf(stderr, "%s: %s\nRun '%s --help' for the options.\n", name.c_str(), error.what(), name.c_str());
    return 2;
}

// The journal's limit, in bytes: from one page (room for entries with a
// path, not for the largest TWRITE blocks, which are then refused with
// ENOSPC as in a full journal) up to 1 TiB.
constexpr unsigned long long kSmallestJournalLimit = 4096;
constexpr unsigned long long kLargestJournalLimit = 1ULL << 40;

inline std::string journalLimitRange()
{
    return "a whole number of bytes from " + std::to_string(kSmallestJournalLimit) + " (4 KiB) to " +
           std::to_string(kLargestJournalLimit) + " (1 TiB)";
}

inline bool parseJournalLimit(const std::string& text, std::size_t& limit, std::string& problem)
{
    const bool digits = !text.empty() && text.size() <= 19 && text.find_first_not_of("0123456789") == std::string::npos;
    const unsigned long long value = digits ? std::stoull(text) : 0;
    if (!digits || value < kSmallestJournalLimit || value > kLargestJournalLimit) {
        problem = "--journal-limit takes " + journalLimitRange() + ", without a unit; got '" + text + "'";
        return false;
    }
    limit = static_cast<std::size_t>(value);
    return true;
}

} // namespace vidersim::tools

#endif
