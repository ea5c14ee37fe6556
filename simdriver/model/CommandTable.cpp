// SPDX-License-Identifier: LGPL-2.1-or-later
#include "CommandTable.h"

#include "CommandHandlers.h"
#include "CommandNames.h"
#include "vider_protocol.h"

namespace vidersim {

namespace {

// The names are the shared list's, looked up once.
#define VIDERSIM_COMMAND(NAME, handler) Command{FLR_IOC_##NAME, wire::commandNameOf(FLR_IOC_##NAME), handler}

// findCommand returns the first entry whose number matches, so each number must appear once; a
// second entry with the same number would never be reached.
const Command kCommands[] = {
    VIDERSIM_COMMAND(RESET_SEQNUM, resetSequence),
    VIDERSIM_COMMAND(GET_NEXT_JOURNAL_ENTRY, getNextJournalEntry),
    VIDERSIM_COMMAND(INJECT_NOOP, injectNoop),
    VIDERSIM_COMMAND(INJECT_SNAP, injectSnap),
    VIDERSIM_COMMAND(GET_LAST_ERROR, getLastError),
    VIDERSIM_COMMAND(INJECT_STUB, injectStub),
    VIDERSIM_COMMAND(INJECT_UNSTUB, injectUnstub),
    VIDERSIM_COMMAND(INJECT_TWRITE, injectTwrite),
    VIDERSIM_COMMAND(STAT_FS, statFileSystem),
    VIDERSIM_COMMAND(START_FS, startCapture),
    VIDERSIM_COMMAND(STOP_FS_EXT, stopCapture),
    VIDERSIM_COMMAND(DC_ENABLE_ATIME, enableAccessTime),
    VIDERSIM_COMMAND(GET_FID, getFid),
    VIDERSIM_COMMAND(OPEN_BY_FID, openByFid),
    VIDERSIM_COMMAND(START_DETAIL_STAT, startDetailStat),
    VIDERSIM_COMMAND(STOP_DETAIL_STAT, stopDetailStat),
    VIDERSIM_COMMAND(READLINK, readLink),
    VIDERSIM_COMMAND(ADD_EXCLUSION, addExclusion),
    VIDERSIM_COMMAND(FLUSH_DC_ATTRS, flushSettings),
};

#undef VIDERSIM_COMMAND

} // namespace

// A linear scan of the 19 entries; execute turns the nullptr for an unlisted number into ENOTTY.
const Command* findCommand(std::uint32_t number)
{
    for (const Command& command : kCommands) {
        if (command.number == number) {
            return &command;
        }
    }
    return nullptr;
}

const Command* findCommand(const std::string& name)
{
    const std::uint32_t number = wire::commandNumberOf(name);
    // wire::commandNumberOf answers 0 for a name it does not know; a name it knows whose number is
    // not in the table still fails at the number lookup.
    return number != 0 ? findCommand(number) : nullptr;
}

// Goes through the table, so it names only numbers the driver answers, even where the shared list
// knows more.
const char* commandName(std::uint32_t number)
{
    const Command* command = findCommand(number);
    return command != nullptr ? command->name : nullptr;
}

std::uint32_t commandNumber(const std::string& name)
{
    // 0 both for a name the shared list does not know and for one whose command is not in the
    // table; setFault rejects a name on this 0.
    const Command* command = findCommand(name);
    return command != nullptr ? command->number : 0;
}

} // namespace vidersim
