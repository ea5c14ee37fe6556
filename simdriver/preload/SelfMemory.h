// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_SELF_MEMORY_H
#define VIDERSIM_SELF_MEMORY_H

// This process's memory reached as the kernel reaches a caller's: through
// process_vm_readv/process_vm_writev on the own pid, so that an address the
// caller got wrong is an error (EFAULT), not a crash.

#include <cstddef>
#include <cstdint>

namespace vidersim::preload {

// True when all `size` bytes at `address` were copied.
bool readSelf(std::uint64_t address, void* to, std::size_t size);
bool writeSelf(std::uint64_t address, const void* from, std::size_t size);

} // namespace vidersim::preload

#endif
