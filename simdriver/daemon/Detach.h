// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_DETACH_H
#define VIDERSIM_DETACH_H

#include <sys/types.h>

namespace vidersim::daemon {

// Daemonises: two forks and setsid, so the daemon has no controlling
// terminal and is nobody's child; standard input and output and error go to
// /dev/null. True in the daemon; false in the original process once the
// daemon exists (it then reports readiness, with the daemon's process id in
// `daemonPid`, and exits), and also there when forking failed (`failed`
// set).
bool detach(bool& failed, pid_t& daemonPid);

} // namespace vidersim::daemon

#endif
