// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ListeningSocket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ClientConnection.h"
#include "SocketPath.h"
#include "UniqueFd.h"

namespace vidersim::daemon {

int listenOn(const std::string& path, std::string& problem)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed, so a path shorter than sun_path keeps a terminating NUL. An empty
    // path is refused with the same message.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        problem = "socket path too long for a Unix socket: " + path;
        return -ENAMETOOLONG;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    const int prepared = wire::prepareSocketDirectory(path, problem);
    if (prepared != 0) {
        return prepared;
    }
    const int probe = wire::connectToDaemon(path);
    // A daemon that answers, or one refusing with EACCES, counts as alive: its socket file is
    // kept, and this daemon does not start.
    if (probe >= 0 || probe == -EACCES) {
        if (probe >= 0) {
            ::close(probe);
        }
        problem = "another viderd answers on " + path;
        return -EADDRINUSE;
    }
    struct stat existing {};
    // lstat does not follow a symbolic link, so a link at the path is refused as not a socket
    // rather than followed.
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            problem = path + " exists and is not a socket";
            return -EEXIST;
        }
        ::unlink(path.c_str()); // stale: no daemon answers on it
    }
    vidersim::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        const int error = errno;
        problem = std::string("socket: ") + std::strerror(error);
        return -error;
    }
    // The file is made with the mode the umask leaves: no moment in which
    // another user could connect. Single-threaded here, so the process-wide
    // umask change is seen by nothing else.
    const mode_t previous = ::umask(0177);
    const int bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // errno is saved at once, before umask is restored, so the reported error is bind's own.
    const int bindError = errno;
    ::umask(previous);
    if (bound != 0) {
        problem = "cannot bind " + path + ": " + std::strerror(bindError);
        return -bindError;
    }
    // Up to 64 connections may wait to be accepted. If listen fails, the file just bound is
    // removed so no socket file without a listener remains.
    if (::listen(fd.get(), 64) != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        problem = std::string("listen: ") + std::strerror(error);
        return -error;
    }
    // Ownership passes to the caller. On every earlier return, UniqueFd closes the socket.
    return fd.release();
}

} // namespace vidersim::daemon
