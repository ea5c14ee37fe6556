// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_SOCKET_PATH_H
#define VIDERSIM_SOCKET_PATH_H

// Where viderd listens, as daemon, interposer and tools agree:
// $VIDER_SOCKET when set; else one place per user that depends on the
// system, not on how a shell was started: /run/vider/viderd.sock for root;
// for another user /run/user/<uid>/vider/viderd.sock when the system made
// that user's runtime directory (/run/user/<uid>, the user's own, mode
// 0700), else /tmp/vider-<uid>/viderd.sock. XDG_RUNTIME_DIR is not read:
// set in one shell and not in another, it would give one user two daemons.

#include <sys/types.h>

#include <string>
#include <vector>

namespace vidersim::wire {

// This user's locations, the preferred first: a client that finds no
// daemon at the first looks at the others (a daemon started before the
// runtime directory existed listens in /tmp).
std::vector<std::string> userSocketPaths();

// True when $VIDER_SOCKET names the socket.
bool socketPathChosen();

// $VIDER_SOCKET, else the first of userSocketPaths().
std::string defaultSocketPath();

// "alice (uid 1000)", or "uid 1000" for a user without a name.
std::string userDescription(uid_t uid);

// Makes the socket's directory ready for the daemon: created with mode 0700
// when missing, and refused (with the reason in `problem`) when it is not
// owned by this user or is writable by group or others, since anyone who can
// write there could put their own socket in its place. 0, or a negated errno.
int prepareSocketDirectory(const std::string& socketPath, std::string& problem);

} // namespace vidersim::wire

#endif
