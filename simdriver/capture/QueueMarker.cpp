// SPDX-License-Identifier: LGPL-2.1-or-later
#include "QueueMarker.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "PrivateFile.h"

namespace vidersim {

QueueMarker::~QueueMarker()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

int QueueMarker::open(int inotifyFd)
{
    // Stays -ENOENT when no directory yielded a file, so no watch was ever tried.
    int error = -ENOENT;
    fd_ = openPrivateFile([&](int fd) {
        char self[64];
        // The unnamed file has no path of its own, so it is watched through its /proc/self/fd
        // link.
        std::snprintf(self, sizeof(self), "/proc/self/fd/%d", fd);
        wd_ = ::inotify_add_watch(inotifyFd, self, IN_ATTRIB);
        error = wd_ >= 0 ? 0 : -errno;
        return wd_ >= 0;
    });
    return fd_ >= 0 ? 0 : error;
}

bool QueueMarker::queue()
{
    if (replaced_) {
        return replaced_();
    }
    // Setting the mode the file already has still raises IN_ATTRIB, and that event is the marker.
    return fd_ >= 0 && ::fchmod(fd_, 0600) == 0;
}

void QueueMarker::replace(int wd, std::function<bool()> queue)
{
    wd_ = wd;
    replaced_ = std::move(queue);
}

} // namespace vidersim
