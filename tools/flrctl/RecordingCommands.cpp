// SPDX-License-Identifier: LGPL-2.1-or-later
// `flrctl recording show FILE`: a recording made by `vider-sim --record`,
// one line per recorded command (process, thread, command, answer, the
// record's input and output fields by their layout) and the journal entry
// the driver delivered, decoded by the layout of vider_protocol.h or dumped
// in hex. Reads the file only: the device is not opened.

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "Commands.h"
#include "JournalEntryView.h"
#include "JournalPrinter.h"
#include "RecordText.h"
#include "RecordingReader.h"

namespace flrctl {
namespace {

using vidersim::replay::CommandLayout;
using vidersim::replay::FieldRole;
using vidersim::replay::RecordedCommand;

std::string resultText(std::int32_t result)
{
    // A negative result is a negated errno: -2 is shown as the text for errno 2.
    return result >= 0 ? "= " + std::to_string(result) : vidersim::replay::errnoText(-result);
}

// Without a layout for the command number, only the input record is shown, as one hex string under
// "record". An empty record or any output gives an empty object. With a layout, a field is shown
// only if it lies wholly inside the record. For example, a field at offset 8 of size 8 in a
// 12-byte record is left out rather than read past the end.
nlohmann::json fieldsJson(const RecordedCommand& command, const std::vector<unsigned char>& record, FieldRole role)
{
    nlohmann::json object = nlohmann::json::object();
    const CommandLayout* layout = vidersim::replay::findLayout(command.command);
    if (layout == nullptr) {
        if (role == FieldRole::Input && !record.empty()) {
            object["record"] = vidersim::replay::hexText(record.data(), record.size());
        }
        return object;
    }
    for (const vidersim::replay::Field& field : layout->fields) {
        if (field.role != role || field.offset + field.size > record.size()) {
            continue;
        }
        const unsigned char* bytes = record.data() + field.offset;
        if (field.text) {
            // A text field ends at its first NUL, or at its full size when it has none.
            object[field.name] = jsonText(std::string_view(reinterpret_cast<const char*>(bytes),
                                                           strnlen(reinterpret_cast<const char*>(bytes), field.size)));
        } else if (field.size == 1 || field.size == 4 || field.size == 8) {
            // fieldValue prints these as decimal numbers.
            object[field.name] = nlohmann::json::parse(vidersim::replay::fieldValue(field, bytes));
        } else {
            // Fields of other sizes are shown as hex bytes.
            object[field.name] = vidersim::replay::hexText(bytes, field.size);
        }
    }
    return object;
}

nlohmann::json commandJson(std::size_t index, const RecordedCommand& command)
{
    // "result" and "errno"/"errno_code" exclude each other, and "data" and the entry keys appear
    // only when there is something to show.
    nlohmann::json object = nlohmann::json::object();
    object["index"] = index;
    object["offset"] = command.offset;
    object["pid"] = command.pid;
    object["tid"] = command.tid;
    object["command"] = vidersim::replay::commandText(command.command);
    object["number"] = command.command;
    if (command.result >= 0) {
        object["result"] = command.result;
    } else {
        object["errno"] = vidersim::replay::errnoText(-command.result);
        object["errno_code"] = -command.result;
    }
    object["record_readable"] = (command.flags & vidersim::replay::kRecordUnreadable) == 0;
    object["in"] = fieldsJson(command, command.in, FieldRole::Input);
    object["out"] = fieldsJson(command, command.out, FieldRole::Output);
    if (!command.data.empty()) {
        object["data"] = vidersim::replay::hexText(command.data.data(), command.data.size());
    }
    if (!command.journal.empty()) {
        // A journal shorter than an entry header is not decoded; only its bytes are shown, as
        // entry_bytes.
        if (command.journal.size() >= sizeof(vider_journal_entry)) {
            const EntryView entry = viewEntry(command.journal.data(), command.journal.size());
            nlohmann::json decoded = nlohmann::json::object();
            decoded["seq"] = entry.header.sequence;
            decoded["kind"] = entry.kindName;
            decoded["length"] = entry.header.length;
            decoded["decoded"] = entry.decoded;
            if (entry.decoded) {
                // The kind's members are added to the summary, replacing any summary key of the
                // same name.
                decoded.update(entry.members);
            }
            object["entry"] = decoded;
        }
        object["entry_bytes"] = vidersim::replay::hexText(command.journal.data(), command.journal.size());
    }
    return object;
}

void printCommand(std::ostream& stream, std::size_t index, const RecordedCommand& command)
{
    // The index counts from 1. A command whose record could not be read is marked, and its fields
    // are shown from whatever bytes were recorded.
    std::string line = std::to_string(index) + " pid=" + std::to_string(command.pid) +
                       " tid=" + std::to_string(command.tid) + " " + vidersim::replay::commandText(command.command) +
                       " " + resultText(command.result);
    if ((command.flags & vidersim::replay::kRecordUnreadable) != 0) {
        line += " record-unreadable";
    }
    const std::string in = vidersim::replay::fieldsText(command.command, command.in, FieldRole::Input);
    const std::string out = vidersim::replay::fieldsText(command.command, command.out, FieldRole::Output);
    if (!in.empty()) {
        line += " in: " + in;
    }
    if (!out.empty()) {
        line += " out: " + out;
    }
    if (!command.data.empty()) {
        line += " data: " + std::to_string(command.data.size()) + " bytes";
    }
    stream << line << '\n';
    if (command.journal.empty()) {
        return;
    }
    // Bytes too short for a header, and an entry the decoder refuses, both fall through to a dump
    // of every recorded byte, indented six spaces under the command's line.
    if (command.journal.size() >= sizeof(vider_journal_entry)) {
        const EntryView entry = viewEntry(command.journal.data(), command.journal.size());
        if (entry.decoded) {
            stream << "    entry " << entry.header.sequence << ' ' << entry.kindName << ' '
                   << (entry.detail.empty() ? "-" : entry.detail) << '\n';
            return;
        }
    }
    stream << "    entry not decoded, " << command.journal.size() << " bytes:\n"
           << hexDump(command.journal, "      ");
}

} // namespace

void addRecordingCommands(CLI::App& app, OfflineAction& action)
{
    // The sole subcommand here, "show", reads a file and does nothing with the device.
    CLI::App* recording = app.add_subcommand("recording", "Read a recording made by vider-sim --record");
    recording->require_subcommand(1);
    recording->fallthrough(); // --json after the file
    // The option writes into this string during parsing. Shared ownership keeps it alive after
    // this function returns, into the action that runs later.
    auto path = std::make_shared<std::string>();
    CLI::App* show = addCommand(*recording, "show",
                                "Print each recorded command with its answer, and the journal entries delivered",
                                "flrctl recording show program.rec --json");
    show->add_option("FILE", *path, "the recording")->required();
    // `action` is captured by reference, so the caller's variable must outlive parsing. The
    // callback only stores the work, which runs later with the chosen Output.
    show->callback([path, &action] {
        action = [path](Output& out) {
            vidersim::replay::Recording read;
            std::string problem;
            // An unreadable recording prints nothing to standard output and ends with status 1.
            if (!vidersim::replay::readRecording(*path, read, problem)) {
                std::cerr << "flrctl: " << problem << '\n';
                return 1;
            }
            for (std::size_t index = 0; index < read.commands.size(); ++index) {
                if (out.json()) {
                    out.stream() << jsonLine(commandJson(index + 1, read.commands[index])) << '\n';
                } else {
                    printCommand(out.stream(), index + 1, read.commands[index]);
                }
            }
            // A nonzero offset marks a last record that was cut short. It is reported after every
            // whole command is printed, and the status stays 0.
            if (read.tornOffset != 0) {
                std::cerr << "flrctl: " << *path << ": the last record (offset " << read.tornOffset
                          << ") was cut short and is not shown\n";
            }
            return 0;
        };
    });
}

} // namespace flrctl
