// SPDX-License-Identifier: LGPL-2.1-or-later
#include "FailingAllocator.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

// glibc's allocator under its own names: the replacements below forward to
// it, so free() and the rest of the family stay consistent with them.
extern "C" void* __libc_malloc(std::size_t size) noexcept;
extern "C" void* __libc_realloc(void* block, std::size_t size) noexcept;

namespace {

// Zero: nothing armed. Constant-initialised, so usable from the very first
// allocation of the program.
std::atomic<std::size_t> mallocFailureSize{0};
std::atomic<std::size_t> reallocFailureSize{0};
std::atomic<std::size_t> reallocCount{0};

// Disarms `armed` and reports true when it was armed for `size`.
bool takeFailure(std::atomic<std::size_t>& armed, std::size_t size)
{
    std::size_t expected = size;
    return size != 0 && armed.compare_exchange_strong(expected, 0);
}

} // namespace

extern "C" void* malloc(std::size_t size) noexcept
{
    if (takeFailure(mallocFailureSize, size)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}

extern "C" void* realloc(void* block, std::size_t size) noexcept
{
    reallocCount.fetch_add(1);
    if (takeFailure(reallocFailureSize, size)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc(block, size);
}

namespace flrtest {

void failNextMalloc(std::size_t size) { mallocFailureSize.store(size); }

void failNextRealloc(std::size_t size) { reallocFailureSize.store(size); }

bool allocationFailureArmed() { return mallocFailureSize.load() != 0 || reallocFailureSize.load() != 0; }

std::size_t reallocCalls() { return reallocCount.load(); }

} // namespace flrtest
