// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_SELF_MEMORY_H
#define VIDERSIM_SELF_MEMORY_H

// Reaching this process's own memory at an address a caller gave, the way
// the kernel's copy_from_user and copy_to_user do: an address that cannot be
// read (or written) is answered with false, never with a crash, because
// process_vm_readv and process_vm_writev check it in the kernel.

#include <cstddef>
#include <cstdint>

namespace vidersim {

// True when all `size` bytes at `address` were copied to `to`.
bool readOwnMemory(std::uint64_t address, void* to, std::size_t size);

// True when all `size` bytes from `from` were copied to `address`; a
// read-only mapping counts as unwritable.
bool writeOwnMemory(std::uint64_t address, const void* from, std::size_t size);

// Writes `firstSize` bytes to `first`, then `secondSize` bytes to `second`,
// in one system call when both can be written: how many of the two were
// written whole (0, 1 or 2); the second is not tried when the first fails.
int writeOwnMemoryInOrder(std::uint64_t first, const void* firstFrom, std::size_t firstSize, std::uint64_t second,
                          const void* secondFrom, std::size_t secondSize);

// True when all `size` bytes at `address` could be read and written, by
// copying them onto themselves in one system call: the proof that a record
// is writable before a command with effects runs, without a copy of ours.
bool rewriteOwnMemory(std::uint64_t address, std::size_t size);

} // namespace vidersim

#endif
