// SPDX-License-Identifier: LGPL-2.1-or-later
// Records injected into the journal: NOOP, SNAP, STUB, UNSTUB and TWRITE.

#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <vider_protocol.h>

#include "Commands.h"
#include "FileArguments.h"
#include "Identifiers.h"
#include "InputChecks.h"
#include "NumberText.h"
#include "UsageError.h"

namespace flrctl {
namespace {

// Takes no arguments; the callback only stores the action.
void addNoop(CLI::App& inject, Action& action)
{
    CLI::App* command = addCommand(inject, "noop",
                                   "Queue an empty entry; prints its sequence number and the "
                                   "number of entries pending",
                                   "flrctl inject noop");
    command->callback([&action] {
        action = [](FlrDriver& driver, Output& out) {
            // Both counters start at zero and are filled through pointers by injectNOOP.
            unsigned long long sequence = 0;
            unsigned long long pending = 0;
            driver.injectNOOP(&sequence, &pending);
            out.record({numberField("SEQ", "seq", sequence), numberField("PENDING", "pending", pending)});
            return 0;
        };
    });
}

// --value is kept as text with the default "0" so that parseSigned checks it and reports errors in
// the tool's own words rather than CLI11's.
void addSnap(CLI::App& inject, Action& action)
{
    struct Arguments {
        std::string fs;
        std::string text;
        std::string value = "0";
    };
    auto arguments = std::make_shared<Arguments>();
    CLI::App* command = addCommand(inject, "snap", "Queue a snapshot marker with a text and a value",
                                   "flrctl inject snap --fs 2049 --text nightly --value 42");
    command->add_option("--fs", arguments->fs, "file-system identifier")->type_name("FSID")->required();
    // --text is optional; an empty text passes requireTextFits and is sent as an empty string.
    command->add_option("--text", arguments->text, "the marker's text (up to 127 bytes)")->type_name("TEXT");
    command->add_option("--value", arguments->value, "the marker's signed value (default 0)")->type_name("N");
    command->callback([arguments, &action] {
        const std::uint64_t fsId = parseFsId(arguments->fs);
        // The range is that of long, the type the value is held in and passed to injectSNAP, so a
        // value outside it is refused here rather than narrowed.
        const long value = parseSigned(arguments->value, "--value", LONG_MIN, LONG_MAX);
        // At most VIDER_SNAP_TEXT_SIZE - 1 bytes, leaving room for the NUL, and no embedded NUL,
        // which would cut the text at c_str().
        requireTextFits(arguments->text, VIDER_SNAP_TEXT_SIZE, "--text");
        // The action owns its copy of the text, so c_str() stays valid for the driver call
        // whatever happens to the argument struct.
        action = [fsId, text = arguments->text, value](FlrDriver& driver, Output& out) {
            unsigned long long sequence = 0;
            driver.injectSNAP(fsId, text.c_str(), value, &sequence);
            out.record({numberField("SEQ", "seq", sequence), numberField("FS_ID", "fs_id", fsId),
                        signedField("VALUE", "value", value), textField("TEXT", "text", text)});
            return 0;
        };
    });
}

// The file options come from an embedded FileArguments, so FID and --fs read the same here as in
// unstub and twrite.
void addStub(CLI::App& inject, Action& action)
{
    struct Arguments {
        FileArguments file;
        std::string text;
    };
    auto arguments = std::make_shared<Arguments>();
    CLI::App* command = addCommand(inject, "stub", "Queue a stub record for a file",
                                   std::string(kFidExample) + "flrctl inject stub $fid --text archived");
    arguments->file.addTo(command);
    command->add_option("--text", arguments->text, "the stub's text (up to 255 bytes)")->type_name("TEXT");
    command->callback([arguments, &action] {
        const fsf_fid fid = parseFid(arguments->file.fid);
        // --fs is used when given, else the file system recorded in the identifier.
        const std::uint64_t fsId = fsIdFor(arguments->file.fs, fid);
        // The stub text has its own limit, VIDER_STUB_TEXT_SIZE - 1 bytes, checked the same way as
        // snap's.
        requireTextFits(arguments->text, VIDER_STUB_TEXT_SIZE, "--text");
        action = [fsId, fid, text = arguments->text](FlrDriver& driver, Output& out) {
            driver.injectSTUB(fsId, fid, text.c_str());
            out.record(
                {numberField("FS_ID", "fs_id", fsId), fidField("FID", "fid", fid), textField("TEXT", "text", text)});
            return 0;
        };
    });
}

// Takes only the file and carries no text, so FID and --fs are the only checks.
void addUnstub(CLI::App& inject, Action& action)
{
    auto file = std::make_shared<FileArguments>();
    CLI::App* command = addCommand(inject, "unstub", "Queue an unstub record for a file",
                                   std::string(kFidExample) + "flrctl inject unstub $fid");
    file->addTo(command);
    command->callback([file, &action] {
        const fsf_fid fid = parseFid(file->fid);
        const std::uint64_t fsId = fsIdFor(file->fs, fid);
        action = [fsId, fid](FlrDriver& driver, Output& out) {
            driver.injectUNSTUB(fsId, fid);
            out.record({numberField("FS_ID", "fs_id", fsId), fidField("FID", "fid", fid)});
            return 0;
        };
    });
}

// The data block comes from --data-file or --data, and --length can send a prefix of it.
void addTwrite(CLI::App& inject, Action& action)
{
    struct Arguments {
        FileArguments file;
        std::string value = "0";
        std::optional<std::string> dataFile;
        std::optional<std::string> data;
        std::optional<std::string> length;
    };
    auto arguments = std::make_shared<Arguments>();
    CLI::App* command =
        addCommand(inject, "twrite", "Queue a write record for a file, carrying a block of data",
                   std::string(kFidExample) + "flrctl inject twrite $fid --value 7 --data-file block.bin");
    arguments->file.addTo(command);
    // Unlike snap's signed value, this is the full unsigned 64-bit range.
    command->add_option("--value", arguments->value, "the record's unsigned 64-bit value (default 0)")->type_name("N");
    auto* fileOption =
        command->add_option("--data-file", arguments->dataFile, "the data block, read from FILE")->type_name("FILE");
    auto* dataOption =
        command->add_option("--data", arguments->data, "the data block, as this text")->type_name("TEXT");
    // Giving both sources is a usage error at parse time. Giving neither sends an empty block of
    // length 0.
    fileOption->excludes(dataOption);
    command->add_option("--length", arguments->length, "send only the first N bytes of the data (default: all of it)")
        ->type_name("N");
    command->callback([arguments, &action] {
        const fsf_fid fid = parseFid(arguments->file.fid);
        const std::uint64_t fsId = fsIdFor(arguments->file.fs, fid);
        const std::uint64_t value = parseUnsigned(arguments->value, "--value");
        std::vector<unsigned char> data;
        if (arguments->dataFile) {
            data = readDataFile(*arguments->dataFile);
        } else if (arguments->data) {
            data.assign(arguments->data->begin(), arguments->data->end());
        }
        // The length reaches the driver as an int. A --data text has no other bound, while
        // readDataFile already stops at the same limit.
        if (data.size() > static_cast<std::size_t>(INT_MAX)) {
            throw UsageError("the data block is larger than " + std::to_string(INT_MAX) + " bytes");
        }
        // By default the whole block is sent.
        int length = static_cast<int>(data.size());
        if (arguments->length) {
            // Never more than there is: the driver would read past the block.
            length = static_cast<int>(parseUnsigned(*arguments->length, "--length", data.size()));
        }
        // The block is moved into the action so that data.data() stays valid for the driver call.
        action = [fsId, fid, value, data = std::move(data), length](FlrDriver& driver, Output& out) {
            driver.injectTWRITE(fsId, fid, value, data.data(), length);
            out.record({numberField("FS_ID", "fs_id", fsId), fidField("FID", "fid", fid),
                        numberField("VALUE", "value", value), numberField("LENGTH", "length", length)});
            return 0;
        };
    });
}

} // namespace

void addInjectCommands(CLI::App& app, Action& action)
{
    // require_subcommand(1) makes a bare "inject" a usage error, so exactly one record kind is
    // chosen.
    CLI::App* inject = addCommand(app, "inject", "Queue a record of one kind in the journal", "flrctl inject noop");
    inject->require_subcommand(1);
    addNoop(*inject, action);
    addSnap(*inject, action);
    addStub(*inject, action);
    addUnstub(*inject, action);
    addTwrite(*inject, action);
}

} // namespace flrctl
