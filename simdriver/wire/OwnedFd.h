// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_WIRE_OWNED_FD_H
#define VIDERSIM_WIRE_OWNED_FD_H

// Owns one descriptor, so that no path out of a function leaks it.

#include <unistd.h>

#include <utility>

namespace vidersim::wire {

// Move-only: copying is deleted, so exactly one object closes a given descriptor. A negative value
// means none is held.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    ~OwnedFd() { reset(); }
    OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept
    {
        if (this != &other) {
            // Takes the other's descriptor, leaving it -1, and closes the one held before. The
            // self check keeps a self-move from closing its own descriptor.
            reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Hands the descriptor to the caller without closing it, and the object then holds -1.
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1)
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

} // namespace vidersim::wire

#endif
