// SPDX-License-Identifier: LGPL-2.1-or-later
// flrctl: the driver behind /dev/vider from the command line, one subcommand
// per operation of the library's handle.
//
// Exit status: 0 success, 1 the driver (or the system) refused, 2 a usage
// error. Arguments are all checked before the device is opened, so a usage
// error never reaches the driver.

#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include <FlrDriver.h>
#include <OxException.h>

#include "CommandLineMistakes.h"
#include "Commands.h"
#include "Output.h"
#include "RefusalText.h"
#include "UsageError.h"

namespace flrctl {
namespace {

constexpr int kSuccess = 0;
constexpr int kRefused = 1;
constexpr int kUsage = 2;

} // namespace

CLI::App* addCommand(CLI::App& parent, const std::string& name, const std::string& description,
                     const std::string& example)
{
    CLI::App* command = parent.add_subcommand(name, description);
    command->footer("Example:\n  " + example);
    // Options of the program (--json) may follow the subcommand's own.
    command->fallthrough();
    return command;
}

} // namespace flrctl

int main(int argc, char** argv)
{
    using namespace flrctl;

    CLI::App app{"Control the file-system journal driver behind /dev/vider.", "flrctl"};
    bool json = false;
    app.add_flag("--json", json, "print one JSON object per line instead of columns");
    app.set_version_flag("--version", FLRCTL_VERSION);
    app.require_subcommand(1);

    Action action;
    addCaptureCommands(app, action);
    addJournalCommands(app, action);
    addInjectCommands(app, action);
    addFileCommands(app, action);
    OfflineAction offline;
    addRecordingCommands(app, offline);
    app.footer("Example:\n  flrctl capture start /srv/data && flrctl journal --follow\n\n"
               "Run 'flrctl COMMAND --help' for a command's arguments; see flrctl(1).");

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& answer) {
        // Help and version go to standard output.
        return app.exit(answer) == 0 ? kSuccess : kUsage;
    } catch (const CLI::ParseError& error) {
        std::cerr << describeParseError(app, std::vector<std::string>(argv + 1, argv + argc), error);
        return kUsage;
    } catch (const UsageError& error) {
        std::cerr << "flrctl: " << error.what() << '\n';
        return kUsage;
    }
    if (offline) {
        Output out(json, std::cout);
        return offline(out);
    }
    if (!action) {
        std::cerr << "flrctl: a command is needed; run 'flrctl --help'\n";
        return kUsage;
    }

    Output out(json, std::cout);
    std::unique_ptr<FlrDriver> driver;
    try {
        driver = std::make_unique<FlrDriver>();
        const int status = action(*driver, out);
        std::cout.flush();
        return status;
    } catch (const OxException& failure) {
        std::cout.flush();
        std::cerr << refusalText(failure, driverReason(driver.get(), failure));
    } catch (const std::exception& failure) {
        std::cout.flush();
        std::cerr << "flrctl: " << failure.what() << '\n';
    }
    return kRefused;
}
