// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLRCTL_OUTPUT_READER_H
#define FLRCTL_OUTPUT_READER_H

// Whoever reads the tool's standard output, as far as the tool can tell.
//
// Reading the journal consumes its entries: an entry taken from the driver
// and then not read by anyone is gone. When standard output is a pipe or a
// socket, its reader can go away at any time (`flrctl journal | head -2`),
// so the journal command asks before taking each entry whether the reader
// is still there, and on a pipe waits until the reader has read the whole
// previous entry first: at most one entry is ever in the pipe, and when the
// reader goes, that entry is either read or known to be lost.
//
// Files and terminals have no reader that goes away: both checks pass.

namespace flrctl {

class OutputReader {
public:
    explicit OutputReader(int fd);

    // False once a pipe's or socket's reader has closed its end.
    bool present() const;

    // Waits until the pipe holds no unread byte; false when its reader closed
    // its end first, leaving bytes unread. Returns true at once for anything
    // that is not a pipe, and when `stop` (checked between waits) is set.
    bool waitUntilRead(bool (*stop)()) const;

private:
    int fd_;
    bool pipe_ = false;
    bool socket_ = false;
};

// A write to a pipe without a reader then fails with EPIPE, which the caller
// sees, rather than ending the process with SIGPIPE before it can say what
// was lost.
void ignoreBrokenPipes();

} // namespace flrctl

#endif
