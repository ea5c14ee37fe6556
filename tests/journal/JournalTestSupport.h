// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLR_TESTS_JOURNAL_TEST_SUPPORT_H
#define FLR_TESTS_JOURNAL_TEST_SUPPORT_H

// What the journal tests share: a handle on the scripted device, the
// caller's buffer pair, recognisable entry contents, and the literal layout
// of the read command's record as the driver sees it.

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "DeviceTest.h"
#include "FlrDriver.h"
#include "journal/JournalRecords.h"

namespace flrtest {

// The read command's record: capacity at 0, buffer address at 8.
inline constexpr std::size_t kSentCapacityOffset = 0;
inline constexpr std::size_t kSentAddressOffset = 8;

// A scripted device with a handle opened on it for the whole test, and the
// read command's record as it arrived.
class JournalTest : public DriverTest {
protected:
    std::int32_t sentCapacity(std::size_t index) const
    {
        return flrsim::fieldAt<std::int32_t>(device->record(index), kSentCapacityOffset);
    }
    std::uint64_t sentAddress(std::size_t index) const
    {
        return flrsim::fieldAt<std::uint64_t>(device->record(index), kSentAddressOffset);
    }
};

// The caller's side of the reading protocol: a pointer and a capacity that
// it passes by reference, and releases with free() when done.
struct CallerBuffer {
    CallerBuffer() = default;
    CallerBuffer(const CallerBuffer&) = delete;
    CallerBuffer& operator=(const CallerBuffer&) = delete;
    ~CallerBuffer() { std::free(pointer); }

    std::uint64_t address() const { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pointer)); }
    bool holds(const flrsim::Bytes& entry) const
    {
        return pointer != nullptr && std::memcmp(pointer, entry.data(), entry.size()) == 0;
    }

    void* pointer = nullptr;
    int capacity = 0;
};

// `size` bytes that differ from one entry (seed) to the next and from byte
// to byte, so a misplaced or truncated copy shows.
inline flrsim::Bytes entryBytes(std::size_t size, unsigned seed)
{
    flrsim::Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>((i * 31U + seed * 7U + (i >> 8)) & 0xFFU);
    }
    return bytes;
}

// One entry of a drain: its size, and the capacities the read must send for
// it, in order (every one but the last answered with E2BIG).
struct DrainStep {
    std::size_t entrySize;
    std::vector<std::int32_t> capacitiesSent;
};

// Entries of mixed sizes read into one buffer from a null start: it grows
// only when an entry larger than any before arrives, by doubling, and from
// then on serves every entry of that size without a repeat.
inline const std::vector<DrainStep> kMixedDrain = {
    {100, {8192}},
    {20000, {8192, 16384, 32768}},
    {50, {32768}},
    {9000, {32768}},
    {32768, {32768}},
    {70000, {32768, 65536, 131072}},
    {300, {131072}},
    {70000, {131072}},
    {8193, {131072}},
};
inline constexpr int kMixedDrainFinalCapacity = 131072;
inline constexpr std::size_t kMixedDrainGrowths = 4; // log2(131072 / 8192)

// Scripts the device for `steps` followed by an empty journal.
inline void scriptDrain(flrsim::ScriptedDevice& device, const std::vector<DrainStep>& steps)
{
    unsigned seed = 1;
    for (const DrainStep& step : steps) {
        for (std::size_t i = 0; i + 1 < step.capacitiesSent.size(); ++i) {
            device.expect(flr::FLR_GET_NEXT_JOURNAL_ENTRY.number).fails(E2BIG);
        }
        device.expect(flr::FLR_GET_NEXT_JOURNAL_ENTRY.number)
            .returns(0)
            .fillsBuffer(kSentAddressOffset, kSentCapacityOffset, entryBytes(step.entrySize, seed++));
    }
    device.expect(flr::FLR_GET_NEXT_JOURNAL_ENTRY.number).fails(EAGAIN);
}

} // namespace flrtest

#endif
