// SPDX-License-Identifier: LGPL-2.1-or-later
// Reading journal entries into the caller's buffer: the first allocation,
// growth by doubling on E2BIG, EAGAIN as "nothing pending", the failures, and
// the buffer's reuse across many entries.

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "JournalTestSupport.h"

namespace {

using flrtest::CallerBuffer;
using flrtest::catchOx;
using flrtest::entryBytes;
using flrtest::Thrown;

constexpr unsigned long kRead = flr::FLR_GET_NEXT_JOURNAL_ENTRY.number;

class JournalEntry : public flrtest::JournalTest {};

// With a null pointer the incoming capacity is ignored: a block of 8192 bytes is allocated and its
// size is written back, so even a negative leftover such as -12345 ends up as 8192.
TEST_F(JournalEntry, FirstReadAllocates8192BytesAndSendsThem)
{
    const flrsim::Bytes entry = entryBytes(100, 1);
    // Each expect(kRead) scripts one answer, and the sends are indexed in scripted order;
    // fillsBuffer(8, 0, entry) copies the entry into the block whose address the record carries at
    // offset 8.
    device->expect(kRead).returns(0).fillsBuffer(8, 0, entry);
    CallerBuffer buffer;
    buffer.capacity = -12345; // whatever it held, it becomes 8192

    EXPECT_TRUE(driver->getNextJournalEntry(buffer.pointer, buffer.capacity));

    ASSERT_NE(buffer.pointer, nullptr);
    EXPECT_EQ(buffer.capacity, 8192);
    ASSERT_EQ(device->receivedCount(), 1U);
    const flrsim::Bytes sent = device->record(0);
    // The read record is 16 bytes: a 4-byte capacity at offset 0, a 4-byte gap at offset 4, then
    // the 8-byte address of the block at offset 8.
    ASSERT_EQ(sent.size(), 16U);
    EXPECT_EQ(sentCapacity(0), 8192);
    EXPECT_TRUE(flrsim::allZero(sent, 4, 4)) << "the alignment gap goes out zeroed";
    EXPECT_EQ(sentAddress(0), buffer.address());
    EXPECT_TRUE(buffer.holds(entry));
}

// Trace for a 20000-byte entry: 8192 gets E2BIG, 16384 gets E2BIG, and 32768 holds it, so three
// records go out within one call.
TEST_F(JournalEntry, GrowsByDoublingUntilTheEntryFits)
{
    const flrsim::Bytes entry = entryBytes(20000, 2);
    device->expect(kRead).fails(E2BIG);
    device->expect(kRead).fails(E2BIG);
    device->expect(kRead).returns(0).fillsBuffer(8, 0, entry);
    CallerBuffer buffer;

    EXPECT_TRUE(driver->getNextJournalEntry(buffer.pointer, buffer.capacity));

    // The three sends all happen inside the single getNextJournalEntry call; the caller sees no
    // intermediate false or throw.
    ASSERT_EQ(device->receivedCount(), 3U);
    EXPECT_EQ(sentCapacity(0), 8192);
    EXPECT_EQ(sentCapacity(1), 16384);
    EXPECT_EQ(sentCapacity(2), 32768);
    // The capacity, not the entry's length; the block last sent is the caller's.
    EXPECT_EQ(buffer.capacity, 32768);
    EXPECT_EQ(sentAddress(2), buffer.address());
    EXPECT_TRUE(buffer.holds(entry));
}

// A non-null pointer with a positive capacity is sent unchanged; because 4096 holds the 3000-byte
// entry, no E2BIG comes back and the block is never reallocated.
TEST_F(JournalEntry, CallersBufferIsSentAsGivenAndNothingIsAllocated)
{
    const flrsim::Bytes entry = entryBytes(3000, 3);
    device->expect(kRead).returns(0).fillsBuffer(8, 0, entry);
    CallerBuffer buffer;
    buffer.pointer = std::malloc(4096);
    buffer.capacity = 4096;
    void* const given = buffer.pointer;

    EXPECT_TRUE(driver->getNextJournalEntry(buffer.pointer, buffer.capacity));

    EXPECT_EQ(buffer.pointer, given);
    EXPECT_EQ(buffer.capacity, 4096);
    EXPECT_EQ(sentCapacity(0), 4096);
    EXPECT_EQ(sentAddress(0), reinterpret_cast<std::uintptr_t>(given));
    EXPECT_TRUE(buffer.holds(entry));
}

// Doubling starts from the caller's own capacity rather than from 8192: 3000 becomes 6000, then
// 12000, which holds the 10000-byte entry, so capacities need not be powers of two.
TEST_F(JournalEntry, CallersBufferGrowsFromItsOwnCapacityAndTheEntryArrivesIntact)
{
    const flrsim::Bytes entry = entryBytes(10000, 4);
    device->expect(kRead).fails(E2BIG);
    device->expect(kRead).fails(E2BIG);
    device->expect(kRead).returns(0).fillsBuffer(8, 0, entry);
    CallerBuffer buffer;
    buffer.pointer = std::malloc(3000);
    buffer.capacity = 3000;

    EXPECT_TRUE(driver->getNextJournalEntry(buffer.pointer, buffer.capacity));

    EXPECT_EQ(sentCapacity(0), 3000);
    EXPECT_EQ(sentCapacity(1), 6000);
    EXPECT_EQ(sentCapacity(2), 12000);
    EXPECT_EQ(buffer.capacity, 12000);
    EXPECT_EQ(sentAddress(2), buffer.address());
    EXPECT_TRUE(buffer.holds(entry));
}

TEST_F(JournalEntry, PositiveResultIsAnEntryLikeZero)
{
    const flrsim::Bytes entry = entryBytes(64, 5);
    // The device answers 64 instead of 0; a positive result counts as an entry read, the same as
    // zero.
    device->expect(kRead).returns(64).fillsBuffer(8, 0, entry);
    CallerBuffer buffer;

    EXPECT_TRUE(driver->getNextJournalEntry(buffer.pointer, buffer.capacity));
    EXPECT_EQ(buffer.capacity, 8192);
    EXPECT_TRUE(buffer.holds(entry));
}

// EAGAIN means no entry is pending, so the call returns false, but the 8192-byte block allocated
// before the send stays with the caller, who must free it.
TEST_F(JournalEntry, EmptyJournalIsFalseAndKeepsTheFirstAllocation)
{
    device->expect(kRead).fails(EAGAIN);
    CallerBuffer buffer;

    EXPECT_FALSE(driver->getNextJournalEntry(buffer.pointer, buffer.capacity));

    ASSERT_NE(buffer.pointer, nullptr);
    EXPECT_EQ(buffer.capacity, 8192);
    EXPECT_EQ(sentAddress(0), buffer.address());
}

// With EAGAIN and a caller-given block, nothing is reallocated or written: pointer, capacity and
// the 0xAB fill all survive.
TEST_F(JournalEntry, EmptyJournalLeavesTheCallersBufferAsItWas)
{
    device->expect(kRead).fails(EAGAIN);
    CallerBuffer buffer;
    buffer.pointer = std::malloc(16);
    buffer.capacity = 16;
    std::memset(buffer.pointer, 0xAB, 16);
    void* const given = buffer.pointer;

    EXPECT_FALSE(driver->getNextJournalEntry(buffer.pointer, buffer.capacity));

    EXPECT_EQ(buffer.pointer, given);
    EXPECT_EQ(buffer.capacity, 16);
    EXPECT_TRUE(buffer.holds(flrsim::Bytes(16, 0xAB)));
}

// Any errno other than E2BIG and EAGAIN ends the read with a throw naming the method, the command
// and the errno.
TEST_F(JournalEntry, OtherErrorsThrowWithTheCommandNameSystemTextAndErrno)
{
    for (const int error : {EIO, EFAULT, EINVAL, ENOMEM, EPERM, 201}) {
        SCOPED_TRACE(error);
        device->expect(kRead).fails(error);
        // A fresh, null buffer each round, so every iteration goes through the first allocation
        // before the scripted failure.
        CallerBuffer buffer;

        const Thrown thrown = catchOx([&] { driver->getNextJournalEntry(buffer.pointer, buffer.capacity); });

        EXPECT_TRUE(flrtest::isCommandFailure(thrown, "FlrDriver::getNextJournalEntry", "FLR_GET_NEXT_JOURNAL_ENTRY", error));
        // The block allocated on the way stays the caller's.
        EXPECT_NE(buffer.pointer, nullptr);
        EXPECT_EQ(buffer.capacity, 8192);
    }
}

// E2BIG followed by EIO: the block already grown to 16384 is written back to the caller before the
// throw, so it is neither leaked nor freed.
TEST_F(JournalEntry, FailureAfterGrowthLeavesTheGrownBufferWithTheCaller)
{
    device->expect(kRead).fails(E2BIG);
    device->expect(kRead).fails(EIO);
    CallerBuffer buffer;

    const Thrown thrown = catchOx([&] { driver->getNextJournalEntry(buffer.pointer, buffer.capacity); });

    EXPECT_EQ(thrown.code, EIO);
    EXPECT_EQ(buffer.capacity, 16384);
    EXPECT_EQ(sentCapacity(1), 16384);
    EXPECT_EQ(sentAddress(1), buffer.address());
}

// A non-null pointer whose capacity is zero or negative is refused with EINVAL before any send;
// pointer and capacity are left as given.
TEST_F(JournalEntry, CapacityOfZeroOrLessIsRefusedBeforeAnythingIsSent)
{
    // Doubling such a capacity never grows it: the read would repeat for ever.
    for (const int capacity : {0, -1, -8192, INT_MIN}) {
        SCOPED_TRACE(capacity);
        CallerBuffer buffer;
        buffer.pointer = std::malloc(64);
        buffer.capacity = capacity;
        void* const given = buffer.pointer;

        const Thrown thrown = catchOx([&] { driver->getNextJournalEntry(buffer.pointer, buffer.capacity); });

        EXPECT_EQ(thrown.function, "FlrDriver::getNextJournalEntry");
        EXPECT_EQ(thrown.message, "FLR_GET_NEXT_JOURNAL_ENTRY ioctl() not issued: buffer capacity is not positive");
        EXPECT_EQ(thrown.code, EINVAL);
        EXPECT_EQ(buffer.pointer, given);
        EXPECT_EQ(buffer.capacity, capacity);
    }
    // Checked once after the loop: none of the four refused calls sent a record.
    EXPECT_EQ(device->receivedCount(), 0U);
}

// Doubling 1 << 30 gives 1 << 31 and doubling INT_MAX gives more still, both past INT_MAX, so
// after the first E2BIG the read ends with "Not enough memory" and code -1 instead of a second
// send.
TEST_F(JournalEntry, CapacityThatCannotDoubleWithinIntIsNotEnoughMemory)
{
    // The block is small: the driver, refusing it, never writes into it.
    for (const int capacity : {1 << 30, INT_MAX}) {
        SCOPED_TRACE(capacity);
        device->expect(kRead).fails(E2BIG);
        CallerBuffer buffer;
        buffer.pointer = std::malloc(64);
        buffer.capacity = capacity;
        void* const given = buffer.pointer;
        // The device's count accumulates over the loop's rounds, so each round measures its own
        // send from this mark.
        const std::size_t sentBefore = device->receivedCount();

        const Thrown thrown = catchOx([&] { driver->getNextJournalEntry(buffer.pointer, buffer.capacity); });

        EXPECT_EQ(thrown.function, "FlrDriver::getNextJournalEntry");
        EXPECT_EQ(thrown.message, "Not enough memory");
        EXPECT_EQ(thrown.file, "FlrDriver");
        EXPECT_EQ(thrown.code, -1);
        // Exactly one record per round: the unrepresentable doubling stops the retry before any
        // second send.
        ASSERT_EQ(device->receivedCount(), sentBefore + 1);
        EXPECT_EQ(sentCapacity(sentBefore), capacity);
        // The caller keeps its block and capacity as they were.
        EXPECT_EQ(buffer.pointer, given);
        EXPECT_EQ(buffer.capacity, capacity);
    }
}

// Each kMixedDrain step lists the capacities its read sends; the last of them is what the caller
// holds after that step.
TEST_F(JournalEntry, DrainOfMixedSizesGrowsOnlyWithTheLargestEntry)
{
    flrtest::scriptDrain(*device, flrtest::kMixedDrain);
    CallerBuffer buffer;

    std::vector<std::int32_t> expectedCapacities;
    std::size_t sent = 0;
    // Entry n of the drain is checked against seed n, counting from 1, in step order.
    unsigned seed = 1;
    for (const flrtest::DrainStep& step : flrtest::kMixedDrain) {
        SCOPED_TRACE(step.entrySize);
        void* const before = buffer.pointer;

        ASSERT_TRUE(driver->getNextJournalEntry(buffer.pointer, buffer.capacity));

        EXPECT_TRUE(buffer.holds(entryBytes(step.entrySize, seed++)));
        EXPECT_EQ(buffer.capacity, step.capacitiesSent.back());
        sent += step.capacitiesSent.size();
        ASSERT_EQ(device->receivedCount(), sent);
        EXPECT_EQ(sentAddress(sent - 1), buffer.address());
        // A step with a single send did not grow, so the block must be the same one; the first
        // step is skipped because the buffer starts null.
        if (before != nullptr && step.capacitiesSent.size() == 1) {
            EXPECT_EQ(buffer.pointer, before) << "an entry that fits reuses the buffer";
        }
        expectedCapacities.insert(expectedCapacities.end(), step.capacitiesSent.begin(), step.capacitiesSent.end());
    }
    void* const drained = buffer.pointer;
    // One read past the scripted steps returns false and leaves the drained block in place.
    EXPECT_FALSE(driver->getNextJournalEntry(buffer.pointer, buffer.capacity));
    EXPECT_EQ(buffer.pointer, drained);

    std::vector<std::int32_t> sentCapacities;
    for (std::size_t i = 0; i < sent; ++i) {
        sentCapacities.push_back(sentCapacity(i));
    }
    EXPECT_EQ(sentCapacities, expectedCapacities);
    // Sends beyond one per step are the E2BIG repeats, so their number equals the number of
    // growths.
    EXPECT_EQ(sent - flrtest::kMixedDrain.size(), flrtest::kMixedDrainGrowths) << "one repeat per doubling";
    EXPECT_EQ(buffer.capacity, flrtest::kMixedDrainFinalCapacity);
}

// The first read grows 8192 to 16384 to fit 9000 bytes; this sets up the stale capacity the second
// read must ignore.
TEST_F(JournalEntry, ReadingAgainAfterFreeStartsAfresh)
{
    device->expect(kRead).fails(E2BIG);
    device->expect(kRead).returns(0).fillsBuffer(8, 0, entryBytes(9000, 6));
    device->expect(kRead).returns(0).fillsBuffer(8, 0, entryBytes(10, 7));
    CallerBuffer buffer;
    ASSERT_TRUE(driver->getNextJournalEntry(buffer.pointer, buffer.capacity));
    ASSERT_EQ(buffer.capacity, 16384);

    std::free(buffer.pointer);
    buffer.pointer = nullptr;
    // After free and null, the stale capacity 16384 is ignored and the read starts again from a
    // fresh 8192-byte block.
    EXPECT_TRUE(driver->getNextJournalEntry(buffer.pointer, buffer.capacity));

    EXPECT_EQ(buffer.capacity, 8192);
    EXPECT_EQ(sentCapacity(2), 8192);
    EXPECT_EQ(sentAddress(2), buffer.address());
    EXPECT_TRUE(buffer.holds(entryBytes(10, 7)));
}

} // namespace
