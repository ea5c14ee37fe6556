// SPDX-License-Identifier: LGPL-2.1-or-later
// The journal: reading entries (once, or following until interrupted),
// resetting the sequence numbers, and the driver's last error.

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include <vider_entry.h>

#include "Commands.h"
#include "JournalEntryView.h"
#include "JournalPrinter.h"
#include "NumberText.h"
#include "OutputReader.h"
#include "StopSignals.h"
#include "UsageError.h"

namespace flrctl {
namespace {

// How long a follow waits before asking again when nothing is pending.
constexpr long kPollMilliseconds = 50;

void addJournal(CLI::App& app, Action& action)
{
    struct Arguments {
        bool follow = false;
        std::string max;
    };
    auto arguments = std::make_shared<Arguments>();
    CLI::App* command = addCommand(app, "journal",
                                   "Print the pending journal entries; with --follow, keep printing new ones until "
                                   "interrupted (SIGINT or SIGTERM)",
                                   "flrctl journal --follow --json");
    command->add_flag("-f,--follow", arguments->follow, "keep reading until interrupted");
    command->add_option("--max", arguments->max, "stop after N entries")->type_name("N");
    command->callback([arguments, &action] {
        std::uint64_t max = 0;
        if (!arguments->max.empty()) {
            max = parseUnsigned(arguments->max, "--max");
            if (max == 0) {
                throw UsageError("--max must be at least 1");
            }
        }
        action = [follow = arguments->follow, max](FlrDriver& driver, Output& out) {
            catchStopSignals();
            ignoreBrokenPipes();
            const OutputReader reader(STDOUT_FILENO);
            // Released by its owner on every path; zeroed before each read
            // so that bytes past an entry whose header claims more than the
            // driver wrote are zero, not a previous entry's.
            vider::JournalBuffer buffer;
            JournalPrinter printer(out);
            std::uint64_t printed = 0;
            // The flag and the reader are checked before every read: an
            // entry, once read, is always printed before the loop looks at
            // them again, and none is taken for a reader that has gone.
            while (!stopRequested() && (max == 0 || printed < max) && reader.present()) {
                buffer.zero();
                if (driver.getNextJournalEntry(buffer.data(), buffer.capacity())) {
                    const EntryView entry =
                        viewEntry(static_cast<const unsigned char*>(buffer.bytes()), buffer.size());
                    const auto delivered = [&] { return out.stream() && reader.waitUntilRead(stopRequested); };
                    // The column header goes out, and is read, on its own: a
                    // reader that wants one line gets the header alone.
                    printer.printHeader();
                    if (!delivered() || !reader.present() || (printer.print(entry), !delivered())) {
                        throw std::runtime_error("entry " + std::to_string(entry.header.sequence) +
                                                 " was taken from the journal, but the reader of standard output "
                                                 "went away before reading it: that entry is lost (the entries "
                                                 "after it are still pending)");
                    }
                    ++printed;
                    continue;
                }
                if (!follow) {
                    break;
                }
                pauseBriefly(kPollMilliseconds);
            }
            return 0;
        };
    });
}

void addResetSeq(CLI::App& app, Action& action)
{
    CLI::App* command = addCommand(app, "reset-seq", "Number the next journal entry 1 again", "flrctl reset-seq");
    command->callback([&action] {
        action = [](FlrDriver& driver, Output& out) {
            driver.resetSeqNum();
            out.record({numberField("NEXT_SEQ", "next_seq", 1)});
            return 0;
        };
    });
}

void addLastError(CLI::App& app, Action& action)
{
    CLI::App* command =
        addCommand(app, "last-error", "Show the last command the driver refused, and why", "flrctl last-error");
    command->callback([&action] {
        action = [](FlrDriver& driver, Output& out) {
            int code = 0;
            std::string text;
            bool refused = false;
            driver.getLastError(&code, &text, &refused);
            const char* name = code != 0 ? strerrorname_np(code) : nullptr;
            out.record({flagField("REFUSED", "refused", refused, "yes", "no"), signedField("CODE", "code", code),
                        textField("ERRNO", "errno", name != nullptr ? name : ""), textField("TEXT", "text", text)});
            return 0;
        };
    });
}

} // namespace

void addJournalCommands(CLI::App& app, Action& action)
{
    addJournal(app, action);
    addResetSeq(app, action);
    addLastError(app, action);
}

} // namespace flrctl
