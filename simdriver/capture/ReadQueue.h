// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_READ_QUEUE_H
#define VIDERSIM_READ_QUEUE_H

// One read of a notification queue into a buffer of 64-bit words (the
// alignment the kernel's event records need), again when a signal broke it
// off. What read() answers: the bytes read, 0, or -1 with errno set.

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace vidersim {

inline ssize_t readQueue(int fd, std::vector<std::uint64_t>& buffer)
{
    ssize_t got = -1;
    do {
        got = ::read(fd, buffer.data(), buffer.size() * sizeof(std::uint64_t));
    } while (got < 0 && errno == EINTR);
    return got;
}

} // namespace vidersim

#endif
