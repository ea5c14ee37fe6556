// SPDX-License-Identifier: LGPL-2.1-or-later
#include "SelfMemory.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace vidersim::preload {
namespace {

// process_vm_* may stop short at a page it cannot reach, or when
// interrupted; each round continues where the last one stopped.
template <typename Transfer>
bool transfer(std::uint64_t address, void* local, std::size_t size, Transfer call)
{
    auto* bytes = static_cast<unsigned char*>(local);
    std::size_t done = 0;
    while (done < size) {
        iovec mine{bytes + done, size - done};
        iovec theirs{reinterpret_cast<void*>(static_cast<std::uintptr_t>(address + done)), size - done};
        const ssize_t moved = call(::getpid(), &mine, 1, &theirs, 1, 0);
        if (moved < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (moved == 0) {
            return false;
        }
        done += static_cast<std::size_t>(moved);
    }
    return true;
}

} // namespace

bool readSelf(std::uint64_t address, void* to, std::size_t size)
{
    return transfer(address, to, size, ::process_vm_readv);
}

bool writeSelf(std::uint64_t address, const void* from, std::size_t size)
{
    // process_vm_writev reads the local side only.
    return transfer(address, const_cast<void*>(from), size, ::process_vm_writev);
}

} // namespace vidersim::preload
