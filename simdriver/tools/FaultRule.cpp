// SPDX-License-Identifier: LGPL-2.1-or-later
#include "FaultRule.h"

#include "CommandNames.h"
#include "ErrnoNames.h"

namespace vidersim::tools {

// The rule is split at its first '=' and the rest at its first ':'. "CMD=EIO:3" gives command
// "CMD", error "EIO" and count "3". With no colon the count is "1". A count passes as "always" or
// as one to nine digits with a value above zero, which keeps `stoi` from overflowing. Leading
// zeros pass and are kept as written, while "0" and an empty count are refused.
bool faultControlText(const std::string& rule, std::string& text, std::string& problem)
{
    const std::size_t equals = rule.find('=');
    if (equals == std::string::npos || equals == 0) {
        problem = "expected COMMAND=ERRNO[:COUNT|always], got \"" + rule + "\"";
        return false;
    }
    const std::string command = rule.substr(0, equals);
    std::string error = rule.substr(equals + 1);
    std::string count = "1";
    const std::size_t colon = error.find(':');
    if (colon != std::string::npos) {
        count = error.substr(colon + 1);
        error.resize(colon);
    }
    if (wire::commandNumberOf(command) == 0) {
        problem = "unknown command \"" + command + "\" in \"" + rule + "\"; the commands are " +
                  wire::commandNameList();
        return false;
    }
    const int number = wire::parseErrno(error);
    if (number == 0) {
        problem = "unknown error \"" + error + "\" (a name such as EIO, or a number from 1 to 4095)";
        return false;
    }
    const bool countValid = count == "always" || (!count.empty() && count.size() <= 9 &&
                                                  count.find_first_not_of("0123456789") == std::string::npos &&
                                                  std::stoi(count) > 0);
    if (!countValid) {
        problem = "count must be a positive number or \"always\", got \"" + count + "\"";
        return false;
    }
    text = "fault " + command + " " + std::to_string(number) + " " + count;
    return true;
}

} // namespace vidersim::tools
