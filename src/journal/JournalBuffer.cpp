// SPDX-License-Identifier: LGPL-2.1-or-later
#include "journal/JournalBuffer.h"

#include <cstddef>
#include <cstdlib>
#include <limits>

#include "driver/RequestFrame.h"

namespace flr {
namespace {

// The buffer's code when it cannot be had: no errno describes it.
constexpr int kNoMemoryCode = -1;

[[noreturn]] void throwNoMemory(const char* function)
{
    throwFailure(function, "Not enough memory", kNoMemoryCode);
}

} // namespace

void allocateJournalBuffer(void*& buffer, int& capacity, const char* function)
{
    capacity = kInitialJournalCapacity;
    buffer = std::malloc(static_cast<std::size_t>(kInitialJournalCapacity));
    if (buffer == nullptr) {
        throwNoMemory(function);
    }
}

void growJournalBuffer(void*& buffer, int& capacity, const char* function)
{
    // A capacity of 2^30 or more has no double that the record's signed
    // 32-bit size field can carry.
    if (capacity > std::numeric_limits<int>::max() / 2) {
        throwNoMemory(function);
    }
    const int doubled = capacity * 2;
    // realloc leaves the old block valid when it fails: only a block it did
    // grow replaces the caller's.
    void* grown = std::realloc(buffer, static_cast<std::size_t>(doubled));
    if (grown == nullptr) {
        throwNoMemory(function);
    }
    buffer = grown;
    capacity = doubled;
}

} // namespace flr
