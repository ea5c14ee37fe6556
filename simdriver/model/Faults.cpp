// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Faults.h"


namespace vidersim {

void Faults::set(std::uint32_t number, int error, int count)
{
    // A zero count removes the fault rather than storing one that would never fire.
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
    // A negative count never decreases, so it fires forever; a positive one is erased when it
    // reaches 0, so count 1 fires once.
    if (fault->second.remaining > 0 && --fault->second.remaining == 0) {
        faults_.erase(fault);
    }
    return error;
}

} // namespace vidersim
