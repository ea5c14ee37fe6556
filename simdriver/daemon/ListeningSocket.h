// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_LISTENING_SOCKET_H
#define VIDERSIM_LISTENING_SOCKET_H

#include <string>

namespace vidersim::daemon {

// Makes the daemon's socket at `path` (mode 0600, in a directory only this
// user can write) and listens on it. A socket file no daemon answers on is
// stale and replaced; one a daemon answers on is left alone. The listening
// descriptor, or a negated errno with the reason in `problem`.
int listenOn(const std::string& path, std::string& problem);

} // namespace vidersim::daemon

#endif
