// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Faults.h"

#include <cstdio>

#include "DriverModel.h"

namespace vidersim {

void Faults::set(std::uint32_t number, int error, int count)
{
    if (count == 0) {
        faults_.erase(number);
        return;
    }
    faults_[number] = Fault{error, count};
}

int Faults::take(std::uint32_t number)
{
    const auto fault = faults_.find(number);
    if (fault == faults_.end()) {
        return 0;
    }
    const int error = fault->second.error;
    if (fault->second.remaining > 0 && --fault->second.remaining == 0) {
        faults_.erase(fault);
    }
    return error;
}

std::string Faults::describe() const
{
    std::string lines;
    for (const auto& [number, fault] : faults_) {
        char line[160];
        if (fault.remaining < 0) {
            std::snprintf(line, sizeof(line), "fault %s: error %d, always\n", commandName(number), fault.error);
        } else {
            std::snprintf(line, sizeof(line), "fault %s: error %d, %d more times\n", commandName(number),
                          fault.error, fault.remaining);
        }
        lines += line;
    }
    return lines;
}

} // namespace vidersim
