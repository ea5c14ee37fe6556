// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLR_TESTS_COUNTING_ALLOCATOR_H
#define FLR_TESTS_COUNTING_ALLOCATOR_H

// Counts the heap allocations of the whole program: malloc, calloc and
// realloc are replaced by counting forwarders to glibc's own allocator, which
// operator new reaches as well. The program that links this must stay out of
// sanitizer and valgrind runs, which replace the allocator themselves.

#include <cstddef>

namespace flrtest {

struct AllocationCounts {
    std::size_t blocks = 0;  // malloc and calloc: new blocks
    std::size_t resizes = 0; // realloc
};

AllocationCounts allocationCounts();

// The allocations made while `call` runs.
template <typename Call>
AllocationCounts allocationsDuring(Call&& call)
{
    const AllocationCounts before = allocationCounts();
    call();
    const AllocationCounts after = allocationCounts();
    return AllocationCounts{after.blocks - before.blocks, after.resizes - before.resizes};
}

} // namespace flrtest

#endif
