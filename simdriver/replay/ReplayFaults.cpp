// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ReplayFaults.h"

#include <sstream>

#include "CommandLayouts.h"

namespace vidersim::replay {

// Items are separated by ';', each of the form "fault <command name> <errno> <count>". Empty
// items, such as one after a trailing ';', are skipped, and a later item for the same command
// replaces an earlier one.
bool ReplayFaults::parse(const std::string& list, std::string& problem)
{
    std::stringstream items(list);
    std::string item;
    while (std::getline(items, item, ';')) {
        if (item.empty()) {
            continue;
        }
        std::istringstream words(item);
        std::string keyword;
        std::string name;
        int error = 0;
        std::string count;
        // A missing or non-numeric errno leaves error at 0, which the check below refuses.
        words >> keyword >> name >> error >> count;
        const CommandLayout* layout = findLayout(name);
        if (keyword != "fault" || layout == nullptr || error <= 0 || error > 4095 || count.empty()) {
            problem = "not a fault for a command of the driver: \"" + item + "\"";
            return false;
        }
        Fault fault;
        fault.error = error;
        // "always" becomes -1, a count that never runs out; a count that is not a number gives 0
        // from atoi and is refused.
        fault.remaining = count == "always" ? -1 : std::atoi(count.c_str());
        if (fault.remaining == 0) {
            problem = "bad count in \"" + item + "\"";
            return false;
        }
        faults_[layout->number] = fault;
    }
    return true;
}

// Returns the errno to inject for this command and uses up one count, or 0 when none applies; for
// example, count 2 gives the errno twice, then 0.
int ReplayFaults::take(std::uint32_t number)
{
    const auto found = faults_.find(number);
    // A remaining count of 0 means the fault is used up.
    if (found == faults_.end() || found->second.remaining == 0) {
        return 0;
    }
    // Negative counts are never decremented, so "always" keeps firing.
    if (found->second.remaining > 0) {
        --found->second.remaining;
    }
    return found->second.error;
}

} // namespace vidersim::replay
