// SPDX-License-Identifier: LGPL-2.1-or-later
#include "OwnProcessCaller.h"

#include <fcntl.h>

#include "SelfMemory.h"

namespace vidersim {

bool OwnProcessCaller::readMemory(std::uint64_t address, void* to, std::size_t size)
{
    // The caller's memory is this process's own, so its addresses are used as they stand.
    return readOwnMemory(address, to, size);
}

bool OwnProcessCaller::writeMemory(std::uint64_t address, const void* from, std::size_t size)
{
    return writeOwnMemory(address, from, size);
}

int OwnProcessCaller::descriptor(int callerFd)
{
    // F_GETFD fails on a descriptor that is not open, so only an open descriptor is answered as
    // itself; any other, negative ones included, gives -1.
    return callerFd >= 0 && ::fcntl(callerFd, F_GETFD) >= 0 ? callerFd : -1;
}

} // namespace vidersim
