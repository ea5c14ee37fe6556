// SPDX-License-Identifier: LGPL-2.1-or-later
#include "SelfMemory.h"

#include <sys/uio.h>
#include <unistd.h>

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
    return copyWhole(address, static_cast<char*>(to), size, [](const iovec* here, const iovec* there) {
        return ::process_vm_readv(::getpid(), here, 1, there, 1, 0);
    });
}

bool writeOwnMemory(std::uint64_t address, const void* from, std::size_t size)
{
    // process_vm_writev reads the local side only; the cast does not write it.
    const bool written = copyWhole(address, const_cast<char*>(static_cast<const char*>(from)), size,
                                   [](const iovec* here, const iovec* there) {
                                       return ::process_vm_writev(::getpid(), here, 1, there, 1, 0);
                                   });
    if (written && size > 0) {
        VIDERSIM_MARK_DEFINED(reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), size);
    }
    return written;
}

} // namespace vidersim
