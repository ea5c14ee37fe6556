// SPDX-License-Identifier: LGPL-2.1-or-later
#include "StreamIo.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vidersim::wire {
namespace {

// Room for a few descriptors, so that a client sending more than one cannot
// make the surplus vanish unclosed in a truncated control message.
constexpr std::size_t kDescriptorRoom = 8;

// Walks every SCM_RIGHTS block and ignores other control kinds. The first descriptor seen is kept
// when `keep` is still -1, and every other one is closed, so none is left open unowned.
void closeReceived(msghdr& message, int& keep)
{
    for (cmsghdr* control = CMSG_FIRSTHDR(&message); control != nullptr; control = CMSG_NXTHDR(&message, control)) {
        if (control->cmsg_level != SOL_SOCKET || control->cmsg_type != SCM_RIGHTS) {
            continue;
        }
        // The count is the data length after the control header, divided by the size of an int.
        const std::size_t count = (control->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            // Copied with memcpy, since CMSG_DATA is not guaranteed to be aligned for an int.
            std::memcpy(&fd, CMSG_DATA(control) + i * sizeof(int), sizeof fd);
            if (keep < 0) {
                keep = fd;
            } else {
                ::close(fd);
            }
        }
    }
}

} // namespace

int writeAll(int fd, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // send with MSG_NOSIGNAL makes a closed peer give -EPIPE instead of SIGPIPE. Short sends
        // advance and loop, and EINTR retries.
        const ssize_t written = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -errno;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

ssize_t readAtLeast(int fd, const iovec* parts, std::size_t count, std::size_t minimum)
{
    constexpr std::size_t kMaxParts = 4;
    // Parts are copied into a fixed local array that gets advanced, so the caller's array is left
    // untouched.
    if (count > kMaxParts) {
        return -EINVAL;
    }
    iovec left[kMaxParts];
    std::size_t first = 0;
    for (std::size_t i = 0; i < count; ++i) {
        left[i] = parts[i];
    }
    std::size_t done = 0;
    // Stops once `minimum` bytes have come or every part is full. End of stream (0) returns a
    // short count.
    while (done < minimum && first < count) {
        const ssize_t got = ::readv(fd, left + first, static_cast<int>(count - first));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -errno;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
        // Moves past what was filled, so the next read continues there.
        auto moved = static_cast<std::size_t>(got);
        // Skips parts that were filled completely. With parts of 40 and 100 bytes and 60 bytes
        // read, first becomes 1 and moved is 20, so part 1 resumes 20 bytes in with 80 left.
        while (first < count && moved >= left[first].iov_len) {
            moved -= left[first].iov_len;
            ++first;
        }
        if (first < count) {
            left[first].iov_base = static_cast<unsigned char*>(left[first].iov_base) + moved;
            left[first].iov_len -= moved;
        }
    }
    return static_cast<ssize_t>(done);
}

ssize_t readAll(int fd, void* data, std::size_t size)
{
    const iovec whole{data, size};
    // readAll is readAtLeast with one part and a minimum of `size`, so it never takes more than
    // `size`.
    return readAtLeast(fd, &whole, 1, size);
}

int sendMessage(int fd, const MessageHeader& header, const void* record, const void* payload, int passFd)
{
    // The sizes are the header's, whatever the pointers: the peer reads as
    // many bytes as the header announces, and a part that cannot be read
    // must fail the send, not shorten the message.
    iovec parts[3] = {
        {const_cast<MessageHeader*>(&header), sizeof header},
        {const_cast<void*>(record), header.recordSize},
        {const_cast<void*>(payload), header.payloadSize},
    };
    // Room for one descriptor. It is attached only when passFd >= 0; otherwise msg_control stays
    // null.
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int))];
    std::memset(control, 0, sizeof control);
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 3;
    if (passFd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* first = CMSG_FIRSTHDR(&message);
        first->cmsg_level = SOL_SOCKET;
        first->cmsg_type = SCM_RIGHTS;
        first->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(first), &passFd, sizeof passFd);
    }
    ssize_t sent = -1;
    do {
        sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        return -errno;
    }
    // The descriptor went with the first byte; what remains is plain data.
    auto left = static_cast<std::size_t>(sent);
    // Writes the unsent tail part by part, without the descriptor. For example, 50 bytes sent of a
    // 40-byte header and a 30-byte record: the header is skipped, and the record resumes at byte
    // 10 with 20 left.
    for (iovec& part : parts) {
        if (left >= part.iov_len) {
            left -= part.iov_len;
            continue;
        }
        const int result = writeAll(fd, static_cast<unsigned char*>(part.iov_base) + left, part.iov_len - left);
        if (result != 0) {
            // Part of the message is already on the stream here, so EFAULT is turned into EPIPE.
            return result == -EFAULT ? -EPIPE : result;
        }
        left = 0;
    }
    return 0;
}

ssize_t receiveHeader(int fd, unsigned char* to, int& receivedFd)
{
    receivedFd = -1;
    // Room for kDescriptorRoom descriptors. MSG_CMSG_CLOEXEC marks each one received as
    // close-on-exec.
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(kDescriptorRoom * sizeof(int))];
    iovec part{to, sizeof(MessageHeader)};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got = -1;
    do {
        got = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        return -errno;
    }
    // Descriptors are taken before the end-of-stream check, so any that arrived are kept or closed
    // even when got is 0.
    closeReceived(message, receivedFd);
    if (got == 0) {
        return 0;
    }
    // The rest of the header is read without control data, so descriptors are only taken from the
    // first read.
    const ssize_t rest = readAll(fd, to + got, sizeof(MessageHeader) - static_cast<std::size_t>(got));
    if (rest < 0) {
        return rest;
    }
    return got + rest;
}

int skipBytes(int fd, std::size_t size)
{
    unsigned char scratch[4096];
    while (size > 0) {
        // Reads in chunks of at most 4096 bytes through a stack buffer. A short chunk means end of
        // stream, reported as -EPIPE.
        const std::size_t chunk = size < sizeof scratch ? size : sizeof scratch;
        const ssize_t got = readAll(fd, scratch, chunk);
        if (got < 0) {
            return static_cast<int>(got);
        }
        if (static_cast<std::size_t>(got) < chunk) {
            return -EPIPE;
        }
        size -= chunk;
    }
    return 0;
}

} // namespace vidersim::wire
