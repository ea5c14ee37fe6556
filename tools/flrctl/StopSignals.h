// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLRCTL_STOP_SIGNALS_H
#define FLRCTL_STOP_SIGNALS_H

// SIGINT and SIGTERM as a request to stop, not as a sudden end: the handler
// only sets a flag, which the journal loop checks before it reads the next
// entry, so the entry in hand is always printed whole and none is read and
// then dropped.

namespace flrctl {

void catchStopSignals();
bool stopRequested();

// Sleeps for about `milliseconds`, returning early when a signal arrives.
void pauseBriefly(long milliseconds);

} // namespace flrctl

#endif
