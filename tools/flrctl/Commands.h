// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLRCTL_COMMANDS_H
#define FLRCTL_COMMANDS_H

// The subcommands. Each one checks its arguments while the command line is
// parsed (throwing UsageError) and leaves behind the action to run; the
// driver is opened only after that, so a usage error never reaches it.

#include <functional>

#include <CLI/CLI.hpp>

#include <FlrDriver.h>

#include "Output.h"

namespace flrctl {

// Runs against the open driver and answers the exit status.
using Action = std::function<int(FlrDriver&, Output&)>;

// Runs without the driver: commands that read files only.
using OfflineAction = std::function<int(Output&)>;

void addCaptureCommands(CLI::App& app, Action& action);
void addJournalCommands(CLI::App& app, Action& action);
void addInjectCommands(CLI::App& app, Action& action);
void addFileCommands(CLI::App& app, Action& action);
void addRecordingCommands(CLI::App& app, OfflineAction& action);

// A subcommand with its help footer, which shows how it is used.
CLI::App* addCommand(CLI::App& parent, const std::string& name, const std::string& description,
                     const std::string& example);

} // namespace flrctl

#endif
