// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_STREAM_IO_H
#define VIDERSIM_STREAM_IO_H

// Whole-message reads and writes on a stream socket: interrupted calls are
// resumed, short transfers continued, and a peer that went away is an error
// (MSG_NOSIGNAL), never SIGPIPE.

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>

#include "WireFormat.h"

namespace vidersim::wire {

// Writes all `size` bytes: 0, or a negated errno.
int writeAll(int fd, const void* data, std::size_t size);

// Reads up to `size` bytes, stopping early only at end of stream: the count
// read, or a negated errno.
ssize_t readAll(int fd, void* data, std::size_t size);

// Reads into `parts` (scattered over them in order, as readv does) until at
// least `minimum` bytes have come, taking whatever more is already there
// without waiting for it: one system call when the peer sent a message
// whole. The count read (< `minimum` only at end of stream), or a negated
// errno. `parts` is left as it was given.
ssize_t readAtLeast(int fd, const iovec* parts, std::size_t count, std::size_t minimum);

// Sends one message: the header, then exactly header.recordSize bytes at
// `record` and header.payloadSize bytes at `payload` (null only with a size
// of 0), with `passFd` (when >= 0) as SCM_RIGHTS on its first byte. 0, or a
// negated errno. -EFAULT only when `record` or `payload` could not be read
// and nothing of the message was sent; once some of it is on the stream, a
// failure is the connection's (EPIPE), never EFAULT, since the peer now
// waits for bytes that will not come.
int sendMessage(int fd, const MessageHeader& header, const void* record, const void* payload, int passFd = -1);

// Reads a message header's bytes into `to` (sizeof(MessageHeader)), and
// takes the descriptors that arrived with them: at most one is kept in
// `receivedFd` (-1 when none came), any others are closed. The count of
// header bytes read (< the header's size at end of stream), or a negated errno.
ssize_t receiveHeader(int fd, unsigned char* to, int& receivedFd);

// Reads and discards `size` bytes: 0, or a negated errno (EPIPE at end of stream).
int skipBytes(int fd, std::size_t size);

} // namespace vidersim::wire

#endif
