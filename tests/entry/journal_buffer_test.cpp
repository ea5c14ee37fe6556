// SPDX-License-Identifier: LGPL-2.1-or-later
// vider::JournalBuffer with the library: entries read into it and decoded
// from it, the library's growth of it, and its release on every path (the
// sanitizer and valgrind runs of this program report any leak).

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

#include <vider_entry.h>

#include "DeviceTest.h"
#include "EntryBuilder.h"
#include "FlrDriver.h"
#include "journal/JournalRecords.h"

namespace {

// Calls are matched against the device script by this command number.
constexpr unsigned long kRead = flr::FLR_GET_NEXT_JOURNAL_ENTRY.number;
// The read command's record: the capacity at 0, the buffer's address at 8.
constexpr std::size_t kAddressOffset = 8;
constexpr std::size_t kCapacityOffset = 0;

class JournalBuffer : public flrtest::DriverTest {
protected:
    // Queues `e2bigAnswers` E2BIG failures, then a success that copies the entry into the buffer
    // named by the record's address and capacity fields. Each E2BIG makes the library grow the
    // buffer and issue the read again.
    void scriptEntry(const entrytest::EntryParts& parts, int e2bigAnswers = 0)
    {
        for (int i = 0; i < e2bigAnswers; ++i) {
            device->expect(kRead).fails(E2BIG);
        }
        const std::vector<unsigned char> bytes = entrytest::entryBytes(parts);
        device->expect(kRead).returns(0).fillsBuffer(kAddressOffset, kCapacityOffset,
                                                     flrsim::Bytes(bytes.begin(), bytes.end()));
    }
};

entrytest::EntryParts snap(std::string text)
{
    entrytest::EntryParts parts;
    parts.kind = VIDER_ENTRY_SNAP;
    parts.text = std::move(text);
    return parts;
}

TEST_F(JournalBuffer, ReadsAndDecodesEntriesAsTheLibraryGrowsIt)
{
    scriptEntry(snap("first"));
    scriptEntry(snap(std::string(20000, 'x')), 2);
    // The EAGAIN answer ends the script, so the third read returns false.
    device->expect(kRead).fails(EAGAIN);

    vider::JournalBuffer buffer;
    // A new buffer owns no bytes, so its entry() is refused before any read.
    EXPECT_EQ(buffer.size(), 0U);
    EXPECT_FALSE(buffer.entry().ok());

    ASSERT_TRUE(driver->getNextJournalEntry(buffer.data(), buffer.capacity()));
    // Even a short entry leaves the buffer at 8192 bytes after the first read.
    EXPECT_EQ(buffer.size(), 8192U);
    ASSERT_TRUE(buffer.entry().ok()) << buffer.entry().reason();
    EXPECT_EQ(buffer.entry().text(), "first");

    ASSERT_TRUE(driver->getNextJournalEntry(buffer.data(), buffer.capacity()));
    // Two E2BIG answers before the 20064-byte entry (64 + 20000) take the buffer from 8192 to
    // 32768 bytes.
    EXPECT_EQ(buffer.size(), 32768U);
    ASSERT_TRUE(buffer.entry().ok()) << buffer.entry().reason();
    EXPECT_EQ(buffer.entry().text().size(), 20000U);

    EXPECT_FALSE(driver->getNextJournalEntry(buffer.data(), buffer.capacity()));
}

TEST_F(JournalBuffer, IsReleasedWhenAnExceptionLeavesItsScope)
{
    scriptEntry(snap(std::string(10000, 'y')), 1);
    // The buffer lives only inside this lambda, so the exception thrown after a good decode is its
    // only way out of scope.
    const auto readThenFail = [this] {
        vider::JournalBuffer buffer;
        if (driver->getNextJournalEntry(buffer.data(), buffer.capacity())) {
            (void)vider::EntryView::decodeOrThrow(buffer.bytes(), buffer.size());
            throw std::runtime_error("the caller's own failure after a read");
        }
    };
    EXPECT_THROW(readThenFail(), std::runtime_error);
    // One E2BIG and one successful read were received: the library retried after growing the
    // buffer.
    EXPECT_EQ(device->receivedCount(), 2U);
}

TEST(JournalBufferOwnership, MovesWithoutCopyingAndZeroes)
{
    vider::JournalBuffer first;
    // zero(100) gives a block of 100 zero bytes; zero() with no size clears the block it already
    // has.
    first.zero(100);
    ASSERT_NE(first.bytes(), nullptr);
    EXPECT_EQ(first.size(), 100U);
    static_cast<unsigned char*>(first.data())[99] = 0x5a;
    first.zero();
    EXPECT_EQ(static_cast<const unsigned char*>(first.bytes())[99], 0);
    EXPECT_EQ(first.size(), 100U) << "zeroing keeps the buffer it has";

    const void* const block = first.bytes();
    // Moving hands over the same block without copying and leaves the source empty, with size 0.
    vider::JournalBuffer second(std::move(first));
    EXPECT_EQ(second.bytes(), block);
    EXPECT_EQ(first.bytes(), nullptr); // NOLINT(bugprone-use-after-move): the moved-from state is specified
    EXPECT_EQ(first.size(), 0U);

    vider::JournalBuffer third;
    third.zero(10);
    // Move assignment replaces third's own 10-byte block with second's 100 bytes.
    third = std::move(second);
    EXPECT_EQ(third.bytes(), block);
    EXPECT_EQ(third.size(), 100U);

    // reset gives the block up, leaving no bytes and a capacity of 0.
    third.reset();
    EXPECT_EQ(third.bytes(), nullptr);
    EXPECT_EQ(third.capacity(), 0);
}

} // namespace
