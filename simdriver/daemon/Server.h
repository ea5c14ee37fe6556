// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_SERVER_H
#define VIDERSIM_SERVER_H

// viderd's running part: the accept loop, one thread per connection, one
// thread reading captured changes, and an orderly stop (signal or control
// "stop") that closes every connection, joins every thread and removes the
// socket.

#include <string>

#include "DriverModel.h"

namespace vidersim::daemon {

// Makes SIGTERM and SIGINT ask the server to stop; ignores SIGPIPE.
// Call once, before run(), from the main thread. False when it cannot.
bool installStopSignals();

// Serves `listenFd` (owned from here on) until asked to stop, then unlinks
// `socketPath`. Returns the exit status.
int runServer(DriverModel& model, int listenFd, const std::string& socketPath);

} // namespace vidersim::daemon

#endif
