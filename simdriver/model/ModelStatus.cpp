// SPDX-License-Identifier: LGPL-2.1-or-later
// The status in words: errno names rather than numbers, and counts with
// their nouns in the singular or plural as the number asks.

#include <string>

#include "DriverModel.h"
#include "ErrnoNames.h"

namespace vidersim {
namespace {

std::string counted(unsigned long long count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

} // namespace

std::string describeStatus(const ModelStatus& status)
{
    std::string lines = "capture: " + status.capture + "\n";
    for (const ModelStatus::FileSystem& fileSystem : status.fileSystems) {
        lines += "fs " + std::to_string(fileSystem.id) + ": " + (fileSystem.capturing ? "captured" : "idle") +
                 ", atime " + (fileSystem.atime ? "on" : "off") + ", " +
                 counted(fileSystem.exclusions, "exclusion", "exclusions") + "\n";
    }
    lines += "journal: " + counted(status.entries, "entry", "entries") + ", " +
             counted(status.bytes, "byte", "bytes") + "\n";
    for (const ModelStatus::Fault& fault : status.faults) {
        lines += "fault " + fault.command + ": " + wire::errnoName(fault.error) + ", " +
                 (fault.remaining < 0 ? std::string("always")
                                      : counted(static_cast<unsigned long long>(fault.remaining), "more time",
                                                "more times")) +
                 "\n";
    }
    return lines;
}

} // namespace vidersim
