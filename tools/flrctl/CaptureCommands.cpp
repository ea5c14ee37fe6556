// SPDX-License-Identifier: LGPL-2.1-or-later
// Capture control and the per-file-system settings: capture start and stop,
// status, access-time recording, attribute flush and exclusions.

#include <climits>
#include <memory>
#include <optional>
#include <string>

#include <vider_protocol.h>

#include "Commands.h"
#include "Identifiers.h"
#include "InputChecks.h"
#include "NumberText.h"
#include "UsageError.h"

namespace flrctl {
namespace {

int parseOptions(const std::string& text)
{
    // The bounds passed to parseSigned keep the value within int, so the cast that follows cannot
    // narrow it.
    return static_cast<int>(parseSigned(text, "capture options", INT_MIN, INT_MAX));
}

// A file system named either by a path inside it or by its identifier.
struct FileSystemName {
    // Both members are optional, so an option that was never given is told apart from one given as
    // an empty text.
    std::optional<std::string> path;
    std::optional<std::string> fsId;

    void addTo(CLI::App* command)
    {
        auto* pathOption = command->add_option("PATH", path, "a path on the file system")->type_name("PATH");
        auto* fsOption =
            command->add_option("--fs", fsId, "the file system's identifier (decimal fs_id)")->type_name("FSID");
        // The parser refuses PATH and --fs given together, and requireOne covers the case where
        // neither is given.
        pathOption->excludes(fsOption);
    }

    void requireOne() const
    {
        if (!path && !fsId) {
            throw UsageError("name the file system by PATH or by --fs FSID");
        }
    }
};

void addCaptureStart(CLI::App& capture, Action& action)
{
    // The parser fills these fields while parsing, after this function has returned. The
    // shared_ptr captured by the callback keeps them alive until then.
    struct Arguments {
        std::string path;
        // Options stay text with a default of "0", so parseOptions checks whatever the user typed
        // inside the callback.
        std::string options = "0";
    };
    auto arguments = std::make_shared<Arguments>();
    CLI::App* command = addCommand(capture, "start", "Start capturing changes on the file system holding PATH",
                                   "flrctl capture start /srv/data --options 0");
    command->add_option("PATH", arguments->path, "a path on the file system")->type_name("PATH")->required();
    command->add_option("--options", arguments->options, "capture options passed to the driver (default 0)")
        ->type_name("N");
    // The callback runs after a successful parse. It checks the input and only then stores an
    // action that holds its own copies, so the driver is never reached with rejected input.
    // `action` is captured by reference and must outlive parsing.
    command->callback([arguments, &action] {
        const int options = parseOptions(arguments->options);
        requireDriverPath(arguments->path);
        action = [path = arguments->path, options](FlrDriver& driver, Output& out) {
            driver.startFS(path.c_str(), options);
            out.record({textField("PATH", "path", path), signedField("OPTIONS", "options", options),
                        textField("CAPTURE", "capture", "started")});
            return 0;
        };
    });
}

void addCaptureStop(CLI::App& capture, Action& action)
{
    struct Arguments {
        FileSystemName name;
        std::string options = "0";
    };
    auto arguments = std::make_shared<Arguments>();
    CLI::App* command = addCommand(capture, "stop", "Stop capturing on a file system, named by PATH or --fs",
                                   "flrctl capture stop /srv/data\n  flrctl capture stop --fs 2049");
    arguments->name.addTo(command);
    command->add_option("--options", arguments->options, "options passed to the driver (default 0)")->type_name("N");
    command->callback([arguments, &action] {
        arguments->name.requireOne();
        const int options = parseOptions(arguments->options);
        // Because requireOne has passed, fsId is set whenever path is not.
        if (arguments->name.path) {
            requireDriverPath(*arguments->name.path);
            action = [path = *arguments->name.path, options](FlrDriver& driver, Output& out) {
                driver.stopFS(path.c_str(), options);
                out.record({textField("PATH", "path", path), signedField("OPTIONS", "options", options),
                            textField("CAPTURE", "capture", "stopped")});
                return 0;
            };
            return;
        }
        const std::uint64_t fsId = parseFsId(*arguments->name.fsId);
        action = [fsId, options](FlrDriver& driver, Output& out) {
            // The cast to unsigned long selects the identifier overload of stopFS, while status
            // casts to unsigned long long for statFS.
            driver.stopFS(static_cast<unsigned long>(fsId), options);
            out.record({numberField("FS_ID", "fs_id", fsId), signedField("OPTIONS", "options", options),
                        textField("CAPTURE", "capture", "stopped")});
            return 0;
        };
    });
}

void addStatus(CLI::App& app, Action& action)
{
    auto name = std::make_shared<FileSystemName>();
    CLI::App* command = addCommand(app, "status", "Tell whether a file system, named by PATH or --fs, is captured",
                                   "flrctl status /srv/data\n  flrctl status --fs 2049");
    name->addTo(command);
    command->callback([name, &action] {
        // Both branches share the same field, so the output looks the same whether the file system
        // was named by path or by identifier.
        const auto stateField = [](bool captured) {
            return flagField("STATE", "captured", captured, "captured", "not-captured");
        };
        name->requireOne();
        if (name->path) {
            requireDriverPath(*name->path);
            action = [path = *name->path, stateField](FlrDriver& driver, Output& out) {
                const bool captured = driver.statFS(path.c_str());
                out.record({textField("PATH", "path", path), stateField(captured)});
                return 0;
            };
            return;
        }
        const std::uint64_t fsId = parseFsId(*name->fsId);
        action = [fsId, stateField](FlrDriver& driver, Output& out) {
            const bool captured = driver.statFS(static_cast<unsigned long long>(fsId));
            out.record({numberField("FS_ID", "fs_id", fsId), stateField(captured)});
            return 0;
        };
    });
}

void addAtime(CLI::App& app, Action& action)
{
    struct Arguments {
        std::string path;
        std::string setting;
    };
    auto arguments = std::make_shared<Arguments>();
    CLI::App* command = addCommand(app, "atime", "Switch access-time recording on or off for PATH's file system",
                                   "flrctl atime /srv/data on");
    command->add_option("PATH", arguments->path, "a path on the file system")->type_name("PATH")->required();
    command->add_option("SETTING", arguments->setting, "on or off")->type_name("on|off")->required();
    command->callback([arguments, &action] {
        // The setting is parsed before the path is checked, so a bad on/off word is reported
        // first.
        const bool enable = parseSwitch(arguments->setting, "the access-time setting");
        requireDriverPath(arguments->path);
        action = [path = arguments->path, enable](FlrDriver& driver, Output& out) {
            driver.dcEnableATime(path.c_str(), enable);
            out.record({textField("PATH", "path", path), flagField("ATIME", "atime", enable, "on", "off")});
            return 0;
        };
    });
}

void addFlushAttrs(CLI::App& app, Action& action)
{
    auto path = std::make_shared<std::string>();
    CLI::App* command = addCommand(app, "flush-attrs",
                                   "Flush the driver's cached attributes for PATH's file system and show its settings",
                                   "flrctl flush-attrs /srv/data");
    command->add_option("PATH", *path, "a path on the file system")->type_name("PATH")->required();
    command->callback([path, &action] {
        requireDriverPath(*path);
        action = [path = *path](FlrDriver& driver, Output& out) {
            unsigned long long result = 0;
            driver.flushDCAttribs(path.c_str(), &result);
            // The result packs the access-time flag as a bit and the exclusion count in the bits
            // from VIDER_SETTINGS_EXCLUSIONS_SHIFT upward. The raw value is printed as well.
            const bool atime = (result & VIDER_SETTINGS_ATIME) != 0;
            const std::uint64_t exclusions = result >> VIDER_SETTINGS_EXCLUSIONS_SHIFT;
            out.record({textField("PATH", "path", path), flagField("ATIME", "atime", atime, "on", "off"),
                        numberField("EXCLUSIONS", "exclusions", exclusions), numberField("RESULT", "result", result)});
            return 0;
        };
    });
}

void addExclude(CLI::App& app, Action& action)
{
    auto path = std::make_shared<std::string>();
    CLI::App* command = addCommand(app, "exclude", "Exclude PATH from capture", "flrctl exclude /srv/data/scratch");
    command->add_option("PATH", *path, "the path to exclude")->type_name("PATH")->required();
    command->callback([path, &action] {
        requireDriverPath(*path);
        action = [path = *path](FlrDriver& driver, Output& out) {
            driver.addExclusion(path.c_str(), VIDER_EXCLUSION_KIND);
            out.record({textField("PATH", "path", path), numberField("KIND", "kind", VIDER_EXCLUSION_KIND)});
            return 0;
        };
    });
}

} // namespace

void addCaptureCommands(CLI::App& app, Action& action)
{
    // The "capture" group accepts exactly one of start or stop. The status, atime, flush-attrs and
    // exclude commands are added at the top level instead.
    CLI::App* capture =
        addCommand(app, "capture", "Start or stop capturing a file system", "flrctl capture start /srv/data");
    capture->require_subcommand(1);
    addCaptureStart(*capture, action);
    addCaptureStop(*capture, action);
    addStatus(app, action);
    addAtime(app, action);
    addFlushAttrs(app, action);
    addExclude(app, action);
}

} // namespace flrctl
