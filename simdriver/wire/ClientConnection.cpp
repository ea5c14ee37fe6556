// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ClientConnection.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "SocketPath.h"
#include "StreamIo.h"
#include "UniqueFd.h"
#include "WireFormat.h"

namespace vidersim::wire {
namespace {

// Reads a reply header and checks that it is one.
int readReply(int fd, MessageHeader& reply)
{
    // A count short of a full header means the peer closed mid-header, reported as -EPIPE.
    const ssize_t got = readAll(fd, &reply, sizeof reply);
    if (got < 0) {
        return static_cast<int>(got);
    }
    if (static_cast<std::size_t>(got) < sizeof reply) {
        return -EPIPE;
    }
    // Bounding both sizes here lets sendControl skip the record and size the answer from header
    // values.
    if (reply.magic != kMagic || reply.version != kVersion ||
        reply.type != static_cast<std::uint16_t>(MessageType::Reply) || reply.recordSize > kMaxRecordSize ||
        reply.payloadSize > kMaxPayloadSize) {
        return -EPROTO;
    }
    return 0;
}

} // namespace

int connectToDaemon(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path needs room for a terminating zero, so the path must be strictly shorter than it;
    // this is where the 107-byte limit in unreachableReason comes from.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        return -ENAMETOOLONG;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        return -errno;
    }
    int result = -1;
    // connect is retried when a signal interrupts it.
    do {
        result = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        // Any other failure, such as a refused connection on a stale socket file, becomes -ENOENT,
        // which vider-sim treats as no daemon and may start one.
        return errno == EACCES || errno == EPERM ? -EACCES : -ENOENT;
    }
    MessageHeader greeting{};
    // The daemon greets each connection with a reply header; a malformed or missing greeting also
    // counts as no daemon.
    const int read = readReply(fd.get(), greeting);
    if (read != 0) {
        return -ENOENT;
    }
    // A negative result in the greeting is passed on as the error, and the socket is closed.
    if (greeting.result < 0) {
        return greeting.result;
    }
    return fd.release();
}

std::string findSocketPath(int* connection)
{
    if (connection != nullptr) {
        *connection = -1;
    }
    // A chosen path is used as it is, without probing, and no connection is handed back.
    if (socketPathChosen()) {
        return defaultSocketPath();
    }
    const std::vector<std::string> paths = userSocketPaths();
    for (const std::string& path : paths) {
        const int fd = connectToDaemon(path);
        // Only -ENOENT moves on. Any other outcome, even -EACCES, settles on this path so that its
        // error can be explained.
        if (fd == -ENOENT) {
            continue;
        }
        if (fd >= 0 && connection != nullptr) {
            *connection = fd;
        } else if (fd >= 0) {
            ::close(fd);
        }
        return path;
    }
    // When no daemon answers on any path, the first candidate is where vider-sim starts one.
    return paths.front();
}

std::string unreachableReason(const std::string& path, int error)
{
    if (error == -ENOENT) {
        return "no daemon answers on " + path + " (start one with viderd --detach, or run a program under vider-sim)";
    }
    if (error == -EACCES) {
        struct stat status {};
        // lstat gives the owner of the socket file itself.
        const std::string owner =
            ::lstat(path.c_str(), &status) == 0 ? userDescription(status.st_uid) : std::string("another user");
        return "the daemon on " + path + " belongs to " + owner +
               " and serves only its own user; set VIDER_SOCKET to a socket of yours, or unset it";
    }
    if (error == -ENAMETOOLONG) {
        return "the socket path is too long for a Unix socket (at most 107 bytes): " + path;
    }
    return "cannot reach the daemon on " + path + ": " + std::strerror(-error);
}

int sendControl(int fd, const std::string& text, std::string& answer)
{
    answer.clear();
    // Empty or oversized texts are refused before anything is sent.
    if (text.empty() || text.size() > kMaxControlSize) {
        return -EINVAL;
    }
    MessageHeader request = makeHeader(MessageType::Control);
    request.payloadSize = static_cast<std::uint32_t>(text.size());
    const int sent = sendMessage(fd, request, nullptr, text.data());
    if (sent != 0) {
        return sent;
    }
    MessageHeader reply{};
    const int read = readReply(fd, reply);
    if (read != 0) {
        return read;
    }
    // The reply's record part is skipped; only its payload is the answer text.
    const int skipped = skipBytes(fd, reply.recordSize);
    if (skipped != 0) {
        return skipped;
    }
    answer.resize(reply.payloadSize);
    const ssize_t got = readAll(fd, answer.data(), answer.size());
    if (got < 0) {
        return static_cast<int>(got);
    }
    if (static_cast<std::size_t>(got) < answer.size()) {
        return -EPIPE;
    }
    // The answer is filled even when the result is negative, so that callers can print the
    // daemon's reason.
    return reply.result;
}

} // namespace vidersim::wire
