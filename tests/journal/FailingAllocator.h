// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLR_TESTS_FAILING_ALLOCATOR_H
#define FLR_TESTS_FAILING_ALLOCATOR_H

// A malloc/realloc that the test can make fail once, for one size, so that a
// real allocation failure reaches the library. The program that links this
// replaces the C library's allocator entry points (glibc's own allocator does
// the work), so it must stay out of sanitizer and valgrind runs.

#include <cstddef>

namespace flrtest {

// The next malloc of exactly `size` bytes returns null (ENOMEM); later ones
// succeed again.
void failNextMalloc(std::size_t size);
// The next realloc to exactly `size` bytes returns null (ENOMEM) and leaves
// the old block as it was; later ones succeed again.
void failNextRealloc(std::size_t size);
// Whether an armed failure is still waiting for its call.
bool allocationFailureArmed();
// realloc calls since the program started.
std::size_t reallocCalls();

} // namespace flrtest

#endif
