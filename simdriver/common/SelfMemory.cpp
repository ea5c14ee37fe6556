// SPDX-License-Identifier: LGPL-2.1-or-later
#include "SelfMemory.h"

#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

// The kernel writes our own memory behind memcheck's back: it takes
// process_vm_writev for a write into another process and would report every
// byte written this way as uninitialised.
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define VIDERSIM_MARK_DEFINED(address, size) VALGRIND_MAKE_MEM_DEFINED(address, size)
#else
#define VIDERSIM_MARK_DEFINED(address, size) ((void)(address), (void)(size))
#endif

namespace vidersim {

namespace {

// getpid is a system call of its own on every copy otherwise (the C library
// no longer caches it), and a command makes up to three copies. A child
// made by fork learns its own number again at its first copy.
std::atomic<pid_t> cachedPid{0};

void forgetPid() { cachedPid.store(0, std::memory_order_relaxed); }

pid_t ownPid()
{
    static const bool forgottenAtFork = ::pthread_atfork(nullptr, nullptr, forgetPid) == 0;
    pid_t pid = cachedPid.load(std::memory_order_relaxed);
    if (pid == 0 || !forgottenAtFork) {
        pid = ::getpid();
        cachedPid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

// The kernel may copy fewer bytes than asked, stopping at the first page it
// cannot reach: the rest is tried again, and a call that copies nothing
// ends the copy as a failure.
template <typename Copy>
bool copyWhole(std::uint64_t address, char* local, std::size_t size, Copy copy)
{
    std::size_t done = 0;
    while (done < size) {
        struct iovec here {
            local + done, size - done
        };
        struct iovec there {
            reinterpret_cast<void*>(static_cast<std::uintptr_t>(address + done)), size - done
        };
        const ssize_t copied = copy(&here, &there);
        if (copied < 0 && errno == EINTR) {
            continue;
        }
        if (copied <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(copied);
    }
    return true;
}

} // namespace

bool readOwnMemory(std::uint64_t address, void* to, std::size_t size)
{
    const pid_t self = ownPid();
    return copyWhole(address, static_cast<char*>(to), size, [self](const iovec* here, const iovec* there) {
        return ::process_vm_readv(self, here, 1, there, 1, 0);
    });
}

bool writeOwnMemory(std::uint64_t address, const void* from, std::size_t size)
{
    // process_vm_writev reads the local side only; the cast does not write it.
    const pid_t self = ownPid();
    const bool written = copyWhole(address, const_cast<char*>(static_cast<const char*>(from)), size,
                                   [self](const iovec* here, const iovec* there) {
                                       return ::process_vm_writev(self, here, 1, there, 1, 0);
                                   });
    if (written && size > 0) {
        VIDERSIM_MARK_DEFINED(reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), size);
    }
    return written;
}

int writeOwnMemoryInOrder(std::uint64_t first, const void* firstFrom, std::size_t firstSize, std::uint64_t second,
                          const void* secondFrom, std::size_t secondSize)
{
    // process_vm_writev reads the local side only; the casts do not write it.
    iovec here[2] = {{const_cast<void*>(firstFrom), firstSize}, {const_cast<void*>(secondFrom), secondSize}};
    iovec there[2] = {{reinterpret_cast<void*>(static_cast<std::uintptr_t>(first)), firstSize},
                      {reinterpret_cast<void*>(static_cast<std::uintptr_t>(second)), secondSize}};
    ssize_t written = -1;
    do {
        written = ::process_vm_writev(ownPid(), here, 2, there, 2, 0);
    } while (written < 0 && errno == EINTR);
    if (written >= 0 && static_cast<std::size_t>(written) == firstSize + secondSize) {
        VIDERSIM_MARK_DEFINED(there[0].iov_base, firstSize);
        VIDERSIM_MARK_DEFINED(there[1].iov_base, secondSize);
        return 2;
    }
    // Short: each again on its own, to tell which one failed (writing the
    // same bytes twice changes nothing).
    if (!writeOwnMemory(first, firstFrom, firstSize)) {
        return 0;
    }
    return writeOwnMemory(second, secondFrom, secondSize) ? 2 : 1;
}

bool rewriteOwnMemory(std::uint64_t address, std::size_t size)
{
    // The local side is the same bytes: read as copy_from_user reads them,
    // then written back where they were.
    const pid_t self = ownPid();
    return copyWhole(address, reinterpret_cast<char*>(static_cast<std::uintptr_t>(address)), size,
                     [self](const iovec* here, const iovec* there) {
                         return ::process_vm_writev(self, here, 1, there, 1, 0);
                     });
}

} // namespace vidersim
