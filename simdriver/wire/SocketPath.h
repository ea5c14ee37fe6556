// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_SOCKET_PATH_H
#define VIDERSIM_SOCKET_PATH_H

// Where viderd listens, as daemon, interposer and tools agree: $VIDER_SOCKET
// when set; for root /run/vider/viderd.sock; else
// $XDG_RUNTIME_DIR/vider/viderd.sock, or /tmp/vider-<uid>/viderd.sock
// without a runtime directory.

#include <string>

namespace vidersim::wire {

std::string defaultSocketPath();

// Makes the socket's directory ready for the daemon: created with mode 0700
// when missing, and refused (with the reason in `problem`) when it is not
// owned by this user or is writable by group or others, since anyone who can
// write there could put their own socket in its place. 0, or a negated errno.
int prepareSocketDirectory(const std::string& socketPath, std::string& problem);

} // namespace vidersim::wire

#endif
