// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ControlCommands.h"

#include <cerrno>
#include <sstream>
#include <vector>

#include "ErrnoNames.h"

namespace vidersim::daemon {
namespace {

std::vector<std::string> words(const std::string& text)
{
    std::istringstream stream(text);
    std::vector<std::string> result;
    for (std::string word; stream >> word;) {
        result.push_back(word);
    }
    return result;
}

// "always" is -1; a count is 1 or more.
bool parseCount(const std::string& text, int& count)
{
    if (text == "always") {
        count = -1;
        return true;
    }
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    count = std::stoi(text);
    return count > 0;
}

ControlOutcome refused(const std::string& why) { return ControlOutcome{-EINVAL, why, false}; }

} // namespace

ControlOutcome runControl(DriverModel& model, const std::string& text)
{
    const std::vector<std::string> command = words(text);
    if (command.empty()) {
        return refused("empty control command");
    }
    const std::string& verb = command[0];
    if (verb == "fault" && command.size() == 4) {
        const int error = wire::parseErrno(command[2]);
        int count = 0;
        if (error == 0) {
            return refused("unknown error " + command[2]);
        }
        if (!parseCount(command[3], count)) {
            return refused("count must be a positive number or \"always\": " + command[3]);
        }
        if (!model.setFault(command[1], error, count)) {
            return refused("unknown command " + command[1]);
        }
        return ControlOutcome{0, "fault set: " + command[1] + " fails with " + wire::errnoName(error) + " " +
                                     (count < 0 ? std::string("always") : std::to_string(count) + " time(s)"),
                              false};
    }
    if (verb == "clear-faults" && command.size() == 1) {
        model.clearFaults();
        return ControlOutcome{0, "faults cleared", false};
    }
    if (verb == "status" && command.size() == 1) {
        return ControlOutcome{0, model.status(), false};
    }
    if (verb == "stop" && command.size() == 1) {
        return ControlOutcome{0, "stopping", true};
    }
    return refused("unknown control command: " + text);
}

} // namespace vidersim::daemon
