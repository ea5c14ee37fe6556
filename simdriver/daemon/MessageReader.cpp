// SPDX-License-Identifier: LGPL-2.1-or-later
#include "MessageReader.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "StreamIo.h"
#include "WireFormat.h"

namespace vidersim::daemon {
namespace {

// Any ordinary request whole, so that the buffer is never grown for one;
// only a large TWRITE block makes it grow, to that message's size.
constexpr std::size_t kInitialSize = sizeof(wire::MessageHeader) + wire::kMaxRecordSize + 4096;

// Room for a few descriptors, so that a client sending more than one cannot
// make the surplus vanish unclosed in a truncated control message.
constexpr std::size_t kDescriptorRoom = 8;

} // namespace

MessageReader::MessageReader(int fd) : fd_(fd), buffer_(kInitialSize) {}

ssize_t MessageReader::fill(std::size_t size, bool readAhead)
{
    if (end_ - start_ >= size) {
        return static_cast<ssize_t>(end_ - start_);
    }
    // The current message moves to the front, and the buffer grows to hold
    // it whole: `size` is bounded by the header's checked lengths.
    if (start_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    if (buffer_.size() < size) {
        buffer_.resize(size);
    }
    while (end_ < size) {
        alignas(cmsghdr) unsigned char control[CMSG_SPACE(kDescriptorRoom * sizeof(int))];
        iovec part{buffer_.data() + end_, readAhead ? buffer_.size() - end_ : size - end_};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(fd_, &message, MSG_CMSG_CLOEXEC);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return -errno;
        }
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) {
                continue;
            }
            const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int received = -1;
                std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof received);
                if (!passed_) {
                    passed_.reset(received);
                } else {
                    ::close(received);
                }
            }
        }
        if (got == 0) {
            break;
        }
        end_ += static_cast<std::size_t>(got);
    }
    return static_cast<ssize_t>(end_ - start_);
}

int MessageReader::finish(std::size_t size)
{
    passed_.reset();
    const std::size_t have = end_ - start_;
    if (size <= have) {
        start_ += size;
        if (start_ == end_) {
            start_ = 0;
            end_ = 0;
        }
        return 0;
    }
    start_ = 0;
    end_ = 0;
    return wire::skipBytes(fd_, size - have);
}

} // namespace vidersim::daemon
