// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_FANOTIFY_MARKER_H
#define VIDERSIM_FANOTIFY_MARKER_H

// A point in a fanotify queue's order: an event on a private file that only
// this source changes, marked in the same group as the file systems, so that
// it sits in the queue exactly where it was made and whatever was read
// before it happened before it. Internal to the capture library.

#include "FanotifyRecords.h"

namespace vidersim {

class FanotifyMarker {
public:
    FanotifyMarker() = default;
    ~FanotifyMarker();
    FanotifyMarker(const FanotifyMarker&) = delete;
    FanotifyMarker& operator=(const FanotifyMarker&) = delete;

    // Makes the private file on a file system that reports identifiers, and
    // marks it in `fanotifyFd`.
    // False where none can be made: the source then goes without.
    bool open(int fanotifyFd);
    // Queues one marker. The kernel merges an event into an identical one
    // still queued, so a caller keeps one marker in the queue at a time.
    bool queue();
    // The event described by `info` is a marker.
    bool matches(const FanotifyInfo& info) const;

private:
    int fd_ = -1;
    FanotifyInfo self_; // the private file's file system and handle
};

} // namespace vidersim

#endif
