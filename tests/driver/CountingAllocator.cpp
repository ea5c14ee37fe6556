// SPDX-License-Identifier: LGPL-2.1-or-later
#include "CountingAllocator.h"

#include <atomic>
#include <cstddef>

// glibc's allocator under its own names: the replacements forward to it, so
// free() and the rest of the family stay consistent with them.
extern "C" void* __libc_malloc(std::size_t size) noexcept;
extern "C" void* __libc_calloc(std::size_t count, std::size_t size) noexcept;
extern "C" void* __libc_realloc(void* block, std::size_t size) noexcept;

namespace {

// Constant-initialised: usable from the program's very first allocation.
std::atomic<std::size_t> blockCount{0};
std::atomic<std::size_t> resizeCount{0};

} // namespace

extern "C" void* malloc(std::size_t size) noexcept
{
    blockCount.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

extern "C" void* calloc(std::size_t count, std::size_t size) noexcept
{
    blockCount.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* block, std::size_t size) noexcept
{
    resizeCount.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, size);
}

namespace flrtest {

AllocationCounts allocationCounts()
{
    return AllocationCounts{blockCount.load(std::memory_order_relaxed), resizeCount.load(std::memory_order_relaxed)};
}

} // namespace flrtest
