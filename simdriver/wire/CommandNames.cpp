// SPDX-License-Identifier: LGPL-2.1-or-later
#include "CommandNames.h"

#include "vider_protocol.h"

namespace vidersim::wire {
namespace {

struct Named {
    std::uint32_t number;
    const char* name;
};

// The macro builds each entry from one token, so the number and the name cannot drift apart:
// VIDERSIM_NAMED(STAT_FS) gives {FLR_IOC_STAT_FS, "FLR_STAT_FS"}.
#define VIDERSIM_NAMED(NAME) Named{FLR_IOC_##NAME, "FLR_" #NAME}

// The order here is the order commandNameList prints. Both lookups scan this table linearly and
// return the first match.
const Named kCommands[] = {
    VIDERSIM_NAMED(RESET_SEQNUM),      VIDERSIM_NAMED(GET_NEXT_JOURNAL_ENTRY),
    VIDERSIM_NAMED(INJECT_NOOP),       VIDERSIM_NAMED(INJECT_SNAP),
    VIDERSIM_NAMED(GET_LAST_ERROR),    VIDERSIM_NAMED(INJECT_STUB),
    VIDERSIM_NAMED(INJECT_UNSTUB),     VIDERSIM_NAMED(INJECT_TWRITE),
    VIDERSIM_NAMED(STAT_FS),           VIDERSIM_NAMED(START_FS),
    VIDERSIM_NAMED(STOP_FS_EXT),       VIDERSIM_NAMED(DC_ENABLE_ATIME),
    VIDERSIM_NAMED(GET_FID),           VIDERSIM_NAMED(OPEN_BY_FID),
    VIDERSIM_NAMED(START_DETAIL_STAT), VIDERSIM_NAMED(STOP_DETAIL_STAT),
    VIDERSIM_NAMED(READLINK),          VIDERSIM_NAMED(ADD_EXCLUSION),
    VIDERSIM_NAMED(FLUSH_DC_ATTRS),
};

#undef VIDERSIM_NAMED

} // namespace

const char* commandNameOf(std::uint32_t number)
{
    for (const Named& command : kCommands) {
        if (command.number == number) {
            return command.name;
        }
    }
    return nullptr;
}

std::uint32_t commandNumberOf(const std::string& name)
{
    for (const Named& command : kCommands) {
        if (name == command.name) {
            return command.number;
        }
    }
    return 0;
}

std::string commandNameList()
{
    std::string list;
    for (const Named& command : kCommands) {
        // A separator goes before every name except the first: two entries give "A, B", and an
        // empty table would give "".
        list += list.empty() ? "" : ", ";
        list += command.name;
    }
    return list;
}

// Derived from the array's size, so the count follows the table when entries are added or removed.
std::size_t commandCount() { return sizeof kCommands / sizeof kCommands[0]; }

} // namespace vidersim::wire
