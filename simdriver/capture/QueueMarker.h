// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_QUEUE_MARKER_H
#define VIDERSIM_QUEUE_MARKER_H

// A point in an inotify queue's order. inotify reports names, not files, so
// what a name leads to must be looked up after the event was read, and by
// then later changes may have moved it on. The events queued after a look-up
// tell whether it did, if it is known where the look-up falls among them:
// a marker is an event on a private file that only this source changes,
// watched in the same instance as the trees, so it sits in the queue exactly
// where it was made. Whatever was read before it happened before it.
// Internal to the capture library.

#include <functional>

namespace vidersim {

class QueueMarker {
public:
    QueueMarker() = default;
    ~QueueMarker();
    QueueMarker(const QueueMarker&) = delete;
    QueueMarker& operator=(const QueueMarker&) = delete;

    // Makes the private file and watches it in `inotifyFd`. 0, or a negated
    // errno.
    int open(int inotifyFd);
    // The watch whose events are markers.
    int watch() const { return wd_; }
    // Queues one marker. inotify folds an event identical to the one last
    // queued into it, so a caller keeps one marker in the queue at a time.
    bool queue();
    // A queue the caller feeds itself (tests): its marker's watch and how to
    // queue one.
    void replace(int wd, std::function<bool()> queue);

private:
    int fd_ = -1;
    int wd_ = -1;
    std::function<bool()> replaced_;
};

} // namespace vidersim

#endif
