// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLR_JOURNAL_JOURNAL_BUFFER_H
#define FLR_JOURNAL_JOURNAL_BUFFER_H

// The caller-owned buffer that journal entries are read into: a block from
// the malloc family and its capacity, both held by the caller and updated
// through its references. The block is the caller's from the moment it is
// allocated; the library never frees it.

namespace flr {

// Capacity of the block that a first read allocates.
inline constexpr int kInitialJournalCapacity = 8192;

// Gives a null buffer its first block. The capacity is set before the
// allocation, so a failed one leaves 8192 beside a null pointer and the next
// read simply tries again. Throws "Not enough memory" with code -1.
void allocateJournalBuffer(void*& buffer, int& capacity, const char* function);

// Doubles the block for an entry that did not fit. Throws "Not enough memory"
// with code -1 when the doubled capacity would leave the signed 32-bit range
// or the reallocation fails; the caller then keeps its block and capacity
// exactly as they were, so nothing it owns is lost or leaked.
void growJournalBuffer(void*& buffer, int& capacity, const char* function);

} // namespace flr

#endif
