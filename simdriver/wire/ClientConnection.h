// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_CLIENT_CONNECTION_H
#define VIDERSIM_CLIENT_CONNECTION_H

// The client's side of a connection to viderd: connecting (and reading the
// daemon's greeting, which says whether this client is served) and the
// control exchange used by vider-sim and viderd --stop / --status.

#include <string>

namespace vidersim::wire {

// A connected descriptor (close-on-exec) on success; else a negated errno:
// ENOENT when no daemon answers at `path` (no socket, or a stale one),
// EACCES when the daemon refuses this user, ENAMETOOLONG for a path that
// does not fit a socket address, or what socket() gave.
int connectToDaemon(const std::string& path);

// The socket of this user's daemon: $VIDER_SOCKET when set; else the first
// of userSocketPaths() where a daemon answers, or the preferred one when
// none does. With `connection`, the connection made to it (else -1).
std::string findSocketPath(int* connection = nullptr);

// Why connectToDaemon(`path`) answered `error`, in words that say what to
// do: "no daemon answers on PATH", the owner of another user's daemon and
// VIDER_SOCKET, or the system's text.
std::string unreachableReason(const std::string& path, int error);

// Sends one control text and reads the reply: its result (0 or a negated
// errno) and text in `answer`. A negated errno also when the exchange fails
// (EPIPE when the daemon closed the connection).
int sendControl(int fd, const std::string& text, std::string& answer);

} // namespace vidersim::wire

#endif
