// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_PEER_DIRECTORIES_H
#define VIDERSIM_PEER_DIRECTORIES_H

// The working directory and root of the process at the other end of a
// connection, where the driver looks up the paths it names: the kernel
// resolves a path from the calling process's working directory and root,
// and the daemon, a process of its own, reaches the client's through
// /proc/PID/cwd and /proc/PID/root. The process is the one that connected
// (the interposer connects once per process, again after fork), known from
// SO_PEERCRED; a pidfd taken before /proc is opened proves that the process
// found there is still that one and not a later process given its number.

#include "UniqueFd.h"

namespace vidersim::daemon {

// For CallerContext::lookupStart: an O_PATH descriptor on the peer's
// working directory (`relative`) or root in `directory`, or `directory`
// left closed when the peer's root is this daemon's own. 0, or a negated
// errno (EACCES when the peer may not be examined, ESRCH when it is gone).
int peerLookupStart(int connection, bool relative, UniqueFd& directory);

} // namespace vidersim::daemon

#endif
