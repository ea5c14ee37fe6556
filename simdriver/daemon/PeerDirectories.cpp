// SPDX-License-Identifier: LGPL-2.1-or-later
#include "PeerDirectories.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace vidersim::daemon {
namespace {

#ifndef SO_PEERPIDFD
constexpr int SO_PEERPIDFD = 77; // Linux 6.5; older kernels answer ENOPROTOOPT
#endif

// A pidfd on the peer: the one the kernel kept for the connection where it
// offers it, else one opened by number (a process that exits and whose
// number is reused between its request and this call would be missed; it
// waits for our answer, so it is alive unless it was killed meanwhile).
// 0, or ESRCH when the peer is known to be gone.
int peerPidfd(int connection, pid_t pid, UniqueFd& pidfd)
{
    int fd = -1;
    socklen_t size = sizeof fd;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERPIDFD, &fd, &size) == 0 && fd >= 0) {
        pidfd.reset(fd);
        return 0;
    }
    if (errno == ESRCH) {
        return ESRCH;
    }
    pidfd.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    return !pidfd && errno == ESRCH ? ESRCH : 0;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool isOwnRoot(const struct stat& root)
{
    struct stat own {};
    return ::stat("/", &own) == 0 && sameFile(own, root);
}

} // namespace

int peerLookupStart(int connection, bool relative, UniqueFd& directory)
{
    directory.reset();
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        return -errno;
    }
    const std::string proc = "/proc/" + std::to_string(peer.pid) + (relative ? "/cwd" : "/root");
    if (!relative) {
        // The usual case, without opening anything: the caller shares our
        // root, and an absolute path means the same to both. A caller whose
        // root cannot be examined is looked up from ours.
        struct stat root {};
        if (peer.pid <= 0 || ::stat(proc.c_str(), &root) != 0 || isOwnRoot(root)) {
            return 0;
        }
    }
    if (peer.pid <= 0) {
        return -ESRCH; // not visible from the daemon's process namespace
    }
    UniqueFd pidfd;
    if (peerPidfd(connection, peer.pid, pidfd) != 0) {
        return -ESRCH;
    }
    UniqueFd opened(::open(proc.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!opened) {
        return errno == ENOENT ? -ESRCH : -errno;
    }
    // Alive after the open: the directory is that process's. (A system
    // without pidfd_send_signal cannot tell; the number is taken as it is.)
    if (pidfd && ::syscall(SYS_pidfd_send_signal, pidfd.get(), 0, nullptr, 0) != 0 && errno == ESRCH) {
        return -ESRCH;
    }
    struct stat status {};
    if (!relative && ::fstat(opened.get(), &status) == 0 && isOwnRoot(status)) {
        return 0;
    }
    directory = std::move(opened);
    return 0;
}

} // namespace vidersim::daemon
