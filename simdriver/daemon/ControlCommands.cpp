// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ControlCommands.h"

#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "CommandNames.h"
#include "ErrnoNames.h"

namespace vidersim::daemon {
namespace {

// Splits on runs of whitespace, so leading, trailing and repeated spaces vanish: "  status   json
// " gives the two words "status" and "json". Text that is only whitespace gives an empty list.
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
    // At most nine digits, so the largest accepted text, 999999999, fits an int and std::stoi
    // cannot overflow or throw. Signs and spaces are refused.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    count = std::stoi(text);
    // "0" passes the digit check but is refused here, so only 1 or more, or -1 from "always",
    // comes out.
    return count > 0;
}

// Every refusal answers -EINVAL with the reason as text and never asks the daemon to stop.
ControlOutcome refused(const std::string& why) { return ControlOutcome{-EINVAL, why, false}; }

// Empty until setListeningPath runs; status then shows an empty socket line.
std::string listeningPath;

std::string statusText(const DriverModel& model)
{
    // The socket and process id lines come first, then the model's own status text unchanged.
    return "socket: " + listeningPath + "\npid: " + std::to_string(::getpid()) + "\n" + model.status();
}

// One object; faults carry the errno's name and number, and "always" as a
// count of -1 with "always": true.
std::string statusJson(const DriverModel& model)
{
    // Taken once, so every field in the object comes from the same snapshot of the model.
    const ModelStatus status = model.statusReport();
    nlohmann::json fileSystems = nlohmann::json::array();
    for (const ModelStatus::FileSystem& fileSystem : status.fileSystems) {
        fileSystems.push_back({{"id", fileSystem.id},
                               {"capturing", fileSystem.capturing},
                               {"atime", fileSystem.atime},
                               {"exclusions", fileSystem.exclusions}});
    }
    nlohmann::json faults = nlohmann::json::array();
    for (const ModelStatus::Fault& fault : status.faults) {
        faults.push_back({{"command", fault.command},
                          {"errno", wire::errnoName(fault.error)},
                          {"error", fault.error},
                          {"remaining", fault.remaining},
                          {"always", fault.remaining < 0}});
    }
    const nlohmann::json object = {{"socket", listeningPath},
                                   {"pid", ::getpid()},
                                   {"capture", status.capture},
                                   {"file_systems", fileSystems},
                                   {"journal", {{"entries", status.entries}, {"bytes", status.bytes}}},
                                   {"faults", faults}};
    // Paths are bytes: any that are not UTF-8 are replaced rather than refused.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

} // namespace

void setListeningPath(const std::string& socketPath) { listeningPath = socketPath; }

ControlOutcome runControl(DriverModel& model, const std::string& text)
{
    // Each verb matches only with its exact word count: "status json extra" or "stop now" fall
    // through to the unknown-command refusal.
    const std::vector<std::string> command = words(text);
    if (command.empty()) {
        return refused("empty control command");
    }
    const std::string& verb = command[0];
    if (verb == "fault" && command.size() == 4) {
        // parseErrno answering 0 means the name or number is unknown. The errno is checked first,
        // then the count, then the command, so only the first problem is reported.
        const int error = wire::parseErrno(command[2]);
        int count = 0;
        if (error == 0) {
            return refused("unknown error " + command[2]);
        }
        if (!parseCount(command[3], count)) {
            return refused("count must be a positive number or \"always\": " + command[3]);
        }
        if (!model.setFault(command[1], error, count)) {
            return refused("unknown command " + command[1] + " (the commands: " + wire::commandNameList() + ")");
        }
        // For example, count 3 reads "the next 3 times", 1 reads "once", and -1 reads "always".
        const std::string times = count < 0    ? "always"
                                  : count == 1 ? "once"
                                               : "the next " + std::to_string(count) + " times";
        return ControlOutcome{0, "fault set: " + command[1] + " fails with " + wire::errnoName(error) + ", " + times,
                              false};
    }
    if (verb == "clear-faults" && command.size() == 1) {
        model.clearFaults();
        return ControlOutcome{0, "faults cleared", false};
    }
    if (verb == "status" && command.size() == 1) {
        return ControlOutcome{0, statusText(model), false};
    }
    if (verb == "status" && command.size() == 2 && command[1] == "json") {
        return ControlOutcome{0, statusJson(model), false};
    }
    if (verb == "stop" && command.size() == 1) {
        // Only sets the flag; the caller sends this answer and then stops the daemon.
        return ControlOutcome{0, "stopping", true};
    }
    // The whole original text is quoted, spacing included.
    return refused("unknown control command: " + text);
}

} // namespace vidersim::daemon
