// SPDX-License-Identifier: LGPL-2.1-or-later
#include "QueueMarker.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace vidersim {

namespace {

// Writable places for a private file, the user's own first.
std::vector<std::string> candidateDirectories()
{
    std::vector<std::string> out;
    for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && value[0] == '/') {
            out.emplace_back(value);
        }
    }
    out.emplace_back("/dev/shm");
    out.emplace_back("/tmp");
    return out;
}

} // namespace

QueueMarker::~QueueMarker()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!named_.empty()) {
        ::unlink(named_.c_str());
    }
}

int QueueMarker::open(int inotifyFd)
{
    int error = -ENOENT;
    for (const std::string& directory : candidateDirectories()) {
        fd_ = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            // No unnamed files there: a named one, removed when done.
            std::string pattern = directory + "/.vider-marker-XXXXXX";
            std::vector<char> name(pattern.begin(), pattern.end());
            name.push_back('\0');
            fd_ = ::mkostemp(name.data(), O_CLOEXEC);
            if (fd_ >= 0) {
                named_ = name.data();
            }
        }
        if (fd_ < 0) {
            error = -errno;
            continue;
        }
        char self[64];
        std::snprintf(self, sizeof(self), "/proc/self/fd/%d", fd_);
        wd_ = ::inotify_add_watch(inotifyFd, self, IN_ATTRIB);
        if (wd_ < 0 && !named_.empty()) {
            wd_ = ::inotify_add_watch(inotifyFd, named_.c_str(), IN_ATTRIB);
        }
        if (wd_ >= 0) {
            return 0;
        }
        error = -errno;
        ::close(fd_);
        fd_ = -1;
        if (!named_.empty()) {
            ::unlink(named_.c_str());
            named_.clear();
        }
    }
    return error;
}

bool QueueMarker::queue()
{
    if (replaced_) {
        return replaced_();
    }
    return fd_ >= 0 && ::fchmod(fd_, 0600) == 0;
}

void QueueMarker::replace(int wd, std::function<bool()> queue)
{
    wd_ = wd;
    replaced_ = std::move(queue);
}

} // namespace vidersim
