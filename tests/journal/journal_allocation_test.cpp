// SPDX-License-Identifier: LGPL-2.1-or-later
// Real allocation failures while reading the journal: the first malloc and
// a later realloc fail, and the caller keeps a usable, owned buffer pair.
// Also counts the reallocations of a drain of mixed sizes.

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "FailingAllocator.h"
#include "JournalTestSupport.h"

namespace {

using flrtest::CallerBuffer;
using flrtest::catchOx;
using flrtest::entryBytes;
using flrtest::Thrown;

constexpr unsigned long kRead = flr::FLR_GET_NEXT_JOURNAL_ENTRY.number;

class JournalAllocation : public flrtest::JournalTest {
protected:
    void TearDown() override
    {
        EXPECT_FALSE(flrtest::allocationFailureArmed()) << "the armed failure never reached the library";
        flrtest::failNextMalloc(0);
        flrtest::failNextRealloc(0);
        JournalTest::TearDown();
    }

    static void expectNotEnoughMemory(const Thrown& thrown)
    {
        EXPECT_EQ(thrown.function, "FlrDriver::getNextJournalEntry");
        EXPECT_EQ(thrown.message, "Not enough memory");
        EXPECT_EQ(thrown.file, "FlrDriver");
        EXPECT_EQ(thrown.code, -1);
    }
};

TEST_F(JournalAllocation, FailedFirstAllocationSendsNothingAndTheNextReadRetries)
{
    CallerBuffer buffer;
    buffer.capacity = 5;

    flrtest::failNextMalloc(8192);
    expectNotEnoughMemory(catchOx([&] { driver->getNextJournalEntry(buffer.pointer, buffer.capacity); }));

    EXPECT_EQ(buffer.pointer, nullptr);
    EXPECT_EQ(buffer.capacity, 8192);
    EXPECT_EQ(device->receivedCount(), 0U);

    const flrsim::Bytes entry = entryBytes(500, 1);
    device->expect(kRead).returns(0).fillsBuffer(8, 0, entry);
    EXPECT_TRUE(driver->getNextJournalEntry(buffer.pointer, buffer.capacity));
    EXPECT_EQ(buffer.capacity, 8192);
    EXPECT_TRUE(buffer.holds(entry));
}

TEST_F(JournalAllocation, FailedGrowthKeepsTheCallersBlockAndCapacity)
{
    CallerBuffer buffer;
    buffer.pointer = std::malloc(8192);
    buffer.capacity = 8192;
    std::memset(buffer.pointer, 0x5C, 8192);
    void* const given = buffer.pointer;
    device->expect(kRead).fails(E2BIG);

    flrtest::failNextRealloc(16384);
    expectNotEnoughMemory(catchOx([&] { driver->getNextJournalEntry(buffer.pointer, buffer.capacity); }));

    // The block is neither lost nor released: still the caller's, content and all.
    EXPECT_EQ(buffer.pointer, given);
    EXPECT_EQ(buffer.capacity, 8192);
    EXPECT_TRUE(buffer.holds(flrsim::Bytes(8192, 0x5C)));

    // Once memory is back the same pair grows and reads.
    const flrsim::Bytes entry = entryBytes(12000, 2);
    device->expect(kRead).fails(E2BIG);
    device->expect(kRead).returns(0).fillsBuffer(8, 0, entry);
    EXPECT_TRUE(driver->getNextJournalEntry(buffer.pointer, buffer.capacity));
    EXPECT_EQ(buffer.capacity, 16384);
    EXPECT_EQ(sentCapacity(2), 16384);
    EXPECT_EQ(sentAddress(2), buffer.address());
    EXPECT_TRUE(buffer.holds(entry));
}

TEST_F(JournalAllocation, FailedSecondDoublingKeepsTheFirstGrowth)
{
    CallerBuffer buffer;
    device->expect(kRead).fails(E2BIG);
    device->expect(kRead).fails(E2BIG);

    flrtest::failNextRealloc(32768);
    expectNotEnoughMemory(catchOx([&] { driver->getNextJournalEntry(buffer.pointer, buffer.capacity); }));

    // The block grown to 16384 in this call is the one the caller holds.
    EXPECT_EQ(buffer.capacity, 16384);
    EXPECT_EQ(sentCapacity(1), 16384);
    EXPECT_EQ(sentAddress(1), buffer.address());
}

TEST_F(JournalAllocation, DrainOfMixedSizesReallocatesOncePerDoubling)
{
    flrtest::scriptDrain(*device, flrtest::kMixedDrain);
    CallerBuffer buffer;
    const std::size_t reallocsBefore = flrtest::reallocCalls();

    while (driver->getNextJournalEntry(buffer.pointer, buffer.capacity)) {
    }

    EXPECT_EQ(flrtest::reallocCalls() - reallocsBefore, flrtest::kMixedDrainGrowths);
    EXPECT_EQ(buffer.capacity, flrtest::kMixedDrainFinalCapacity);
    EXPECT_EQ(sentAddress(device->receivedCount() - 1), buffer.address());
}

} // namespace
