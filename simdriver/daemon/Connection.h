// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_CONNECTION_H
#define VIDERSIM_CONNECTION_H

// One client's connection: its requests, one at a time, until it closes,
// breaks the framing, or the daemon stops. Nothing a client sends ends more
// than its own connection.

#include <functional>

#include "DriverModel.h"

namespace vidersim::daemon {

// Serves the accepted (and greeted) connection `fd` until it ends; does not
// close it. `requestStop` is called for a control "stop".
void serveConnection(DriverModel& model, int fd, const std::function<void()>& requestStop);

} // namespace vidersim::daemon

#endif
