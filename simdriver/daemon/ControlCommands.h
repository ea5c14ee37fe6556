// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_CONTROL_COMMANDS_H
#define VIDERSIM_CONTROL_COMMANDS_H

// The daemon's control texts: "fault <COMMAND> <errno name or number>
// <count|always>", "clear-faults", "status", "status json" and "stop".

#include <string>

#include "DriverModel.h"

namespace vidersim::daemon {

struct ControlOutcome {
    int result = 0;          // 0, or a negated errno
    std::string text;        // the answer, or what was wrong
    bool stop = false;       // the daemon is asked to stop
};

// Where this daemon listens, for its status (with its process id); set
// once before serving.
void setListeningPath(const std::string& socketPath);

ControlOutcome runControl(DriverModel& model, const std::string& text);

} // namespace vidersim::daemon

#endif
