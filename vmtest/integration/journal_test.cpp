// SPDX-License-Identifier: LGPL-2.1-or-later
// The journal through the library against the module: injections of all
// five kinds read back in order while the library grows its buffer on E2BIG,
// TWRITE data copied whole at injection, bad user addresses answered with
// EFAULT (the entry staying pending), sequence reset and the last error.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "VmTest.h"

namespace vmtest {
namespace {

// Tests the journal by injecting entries through FlrDriver and reading them back with the
// fixture's JournalReader. Each test begins with the journal VmTest emptied. It injects made-up
// identifiers and deterministic byte patterns, then compares kind, sequence, fields and data of
// what next or drain decodes. Some tests call getNextJournalEntry or getLastError directly to
// check the library's buffer handling and its error record.
class JournalTest : public VmTest {
protected:
    // An identifier made up for injections: the module records it without
    // looking it up, so it comes back byte for byte.
    static fsf_fid madeUpFid(unsigned char first)
    {
        fsf_fid fid{};
        // Byte i is first + i, wrapping past 255, so each position holds a different value and a
        // misplaced byte fails the comparison.
        for (unsigned i = 0; i < sizeof(fid.bytes); ++i) {
            fid.bytes[i] = static_cast<unsigned char>(first + i);
        }
        return fid;
    }

    static std::vector<unsigned char> pattern(std::size_t length, unsigned seed)
    {
        std::vector<unsigned char> bytes(length);
        for (std::size_t i = 0; i < length; ++i) {
            // For seed 7, byte 0 is 7 >> 3 = 0 and byte 1 is (131 + 7) >> 3 = 17. The data is not
            // uniform, so a shifted or truncated copy fails the comparison.
            bytes[i] = static_cast<unsigned char>((i * 131 + seed) >> 3);
        }
        return bytes;
    }

    static void expectFid(const JournalEntry& entry, const fsf_fid& fid)
    {
        EXPECT_TRUE(sameFid(asFsfFid(entry.fid), fid)) << "entry " << entry.sequence;
    }
};

TEST_F(JournalTest, InjectionsComeBackInOrderWhileTheBufferGrows)
{
    const fsf_fid fid = madeUpFid(1);
    // Entries of 20000 and 100000 data bytes need 32768 and 131072 bytes of
    // buffer: the library must double 8192 twice, then twice more.
    const std::vector<unsigned char> medium = pattern(20000, 7);
    const std::vector<unsigned char> large = pattern(100000, 11);

    unsigned long long first = 0;
    unsigned long long pendingAfterFirst = 0;
    // Returns the first sequence and the pending count, which is 1 because SetUp emptied the
    // journal.
    driver.injectNOOP(&first, &pendingAfterFirst);
    EXPECT_EQ(pendingAfterFirst, 1U);
    unsigned long long snapSequence = 0;
    driver.injectSNAP(41, "snapshot text", -42, &snapSequence);
    // Sequences are consecutive, so each later entry is checked as first plus its position.
    EXPECT_EQ(snapSequence, first + 1);
    driver.injectSTUB(42, fid, "stub text");
    driver.injectUNSTUB(43, fid);
    driver.injectTWRITE(44, fid, 0xFEEDFACECAFEBEEFULL, medium.data(), static_cast<int>(medium.size()));
    driver.injectTWRITE(45, fid, 2, large.data(), static_cast<int>(large.size()));
    driver.injectNOOP(nullptr, nullptr);

    // Reads one entry at a time with next so the capacity can be checked between entries. An
    // entry's length never exceeds the buffer the library has grown to.
    auto expectNext = [&](std::uint32_t kind, unsigned long long offset) {
        std::optional<JournalEntry> entry = reader.next(driver);
        EXPECT_TRUE(entry.has_value());
        if (!entry) {
            return JournalEntry{};
        }
        EXPECT_EQ(entry->kind, kind);
        EXPECT_EQ(entry->sequence, first + offset);
        EXPECT_LE(static_cast<long long>(entry->length), reader.capacity());
        return *entry;
    };

    expectNext(VIDER_ENTRY_NOOP, 0);
    // The small entries fit the initial 8192 bytes, so the buffer has not grown yet.
    EXPECT_EQ(reader.capacity(), 8192);

    const JournalEntry snap = expectNext(VIDER_ENTRY_SNAP, 1);
    EXPECT_EQ(snap.fsId, 41U);
    EXPECT_EQ(snap.text, "snapshot text");
    EXPECT_EQ(snap.value, static_cast<std::uint64_t>(std::int64_t{-42}));

    const JournalEntry stub = expectNext(VIDER_ENTRY_STUB, 2);
    EXPECT_EQ(stub.fsId, 42U);
    expectFid(stub, fid);
    EXPECT_EQ(stub.text, "stub text");

    const JournalEntry unstub = expectNext(VIDER_ENTRY_UNSTUB, 3);
    EXPECT_EQ(unstub.fsId, 43U);
    expectFid(unstub, fid);

    const JournalEntry mediumWrite = expectNext(VIDER_ENTRY_TWRITE, 4);
    EXPECT_EQ(reader.capacity(), 32768);
    EXPECT_EQ(mediumWrite.fsId, 44U);
    expectFid(mediumWrite, fid);
    EXPECT_EQ(mediumWrite.value, 0xFEEDFACECAFEBEEFULL);
    EXPECT_EQ(mediumWrite.data, medium);

    const JournalEntry largeWrite = expectNext(VIDER_ENTRY_TWRITE, 5);
    EXPECT_EQ(reader.capacity(), 131072);
    EXPECT_EQ(largeWrite.data, large);

    expectNext(VIDER_ENTRY_NOOP, 6);
    // Past the last entry, next reports nothing.
    EXPECT_FALSE(reader.next(driver).has_value());
    EXPECT_EQ(reader.capacity(), 131072) << "the buffer is never shrunk";
}

TEST_F(JournalTest, TwriteDataIsCopiedWhenInjected)
{
    const fsf_fid fid = madeUpFid(9);
    std::vector<unsigned char> data = pattern(5000, 3);
    const std::vector<unsigned char> original = data;

    driver.injectTWRITE(1, fid, 0, data.data(), static_cast<int>(data.size()));
    // Zeroing the caller's copy after injection leaves the queued entry intact. A null pointer
    // with length 0 queues an entry with no data.
    data.assign(data.size(), 0);
    driver.injectTWRITE(1, fid, 0, nullptr, 0);

    const std::vector<JournalEntry> entries = reader.drain(driver);
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0].data, original);
    EXPECT_TRUE(entries[1].data.empty());
}

TEST_F(JournalTest, TextsArriveCutToTheirFields)
{
    const std::string longText(300, 'x');
    // The 300-byte text is cut to 127 bytes in a SNAP entry and to 255 in a STUB entry, and an
    // empty text stays empty.
    driver.injectSNAP(0, longText.c_str(), 0, nullptr);
    driver.injectSTUB(0, madeUpFid(0), longText.c_str());
    driver.injectSNAP(0, "", 0, nullptr);

    const std::vector<JournalEntry> entries = reader.drain(driver);
    ASSERT_EQ(entries.size(), 3U);
    EXPECT_EQ(entries[0].text, std::string(127, 'x'));
    EXPECT_EQ(entries[1].text, std::string(255, 'x'));
    EXPECT_EQ(entries[2].text, "");
}

TEST_F(JournalTest, UnreadableTwriteDataIsEFAULTAndQueuesNothing)
{
    const Thrown thrown = catchOx(
        [&] { driver.injectTWRITE(1, madeUpFid(0), 0, reinterpret_cast<const void*>(std::uintptr_t{1}), 16); });
    EXPECT_EQ(thrown.function, "FlrDriver::injectTWRITE");
    EXPECT_EQ(thrown.message, commandFailure("FLR_INJECT_TWRITE", EFAULT));
    EXPECT_EQ(thrown.code, EFAULT);
    EXPECT_TRUE(reader.drain(driver).empty());

    int code = 0;
    std::string text;
    bool flag = false;
    driver.getLastError(&code, &text, &flag);
    EXPECT_TRUE(flag);
    EXPECT_EQ(code, EFAULT);
    EXPECT_EQ(text.rfind("FLR_INJECT_TWRITE: ", 0), 0U) << text;
}

TEST_F(JournalTest, UnwritableBufferIsEFAULTAndTheEntryStaysPending)
{
    unsigned long long sequence = 0;
    driver.injectNOOP(&sequence, nullptr);

    void* unwritable = reinterpret_cast<void*>(std::uintptr_t{1});
    int capacity = 8192;
    const Thrown thrown = catchOx([&] { driver.getNextJournalEntry(unwritable, capacity); });
    EXPECT_EQ(thrown.function, "FlrDriver::getNextJournalEntry");
    EXPECT_EQ(thrown.message, commandFailure("FLR_GET_NEXT_JOURNAL_ENTRY", EFAULT));
    EXPECT_EQ(thrown.code, EFAULT);

    // The failed copy-out does not consume the entry: drain still finds the NOOP with its original
    // sequence.
    const std::vector<JournalEntry> entries = reader.drain(driver);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].kind, static_cast<std::uint32_t>(VIDER_ENTRY_NOOP));
    EXPECT_EQ(entries[0].sequence, sequence);
}

TEST_F(JournalTest, OutOfRangeTwriteLengthsAreRefused)
{
    const std::vector<unsigned char> data(16);
    // A negative length and one past VIDER_TWRITE_MAX_LENGTH are both refused with EINVAL before
    // anything is queued.
    for (int length : {-1, VIDER_TWRITE_MAX_LENGTH + 1}) {
        SCOPED_TRACE(length);
        const Thrown thrown = catchOx([&] { driver.injectTWRITE(1, madeUpFid(0), 0, data.data(), length); });
        EXPECT_EQ(thrown.code, EINVAL);
    }
    EXPECT_TRUE(reader.drain(driver).empty());
}

TEST_F(JournalTest, ResetRestartsTheSequenceNumbers)
{
    unsigned long long before = 0;
    driver.injectNOOP(&before, nullptr);
    // After the reset, numbering restarts at 1, while the entry queued before it keeps its old
    // number.
    driver.resetSeqNum();
    unsigned long long afterReset = 0;
    driver.injectNOOP(&afterReset, nullptr);
    unsigned long long snap = 0;
    driver.injectSNAP(0, "after reset", 0, &snap);

    EXPECT_EQ(afterReset, 1U);
    EXPECT_EQ(snap, 2U);
    const std::vector<JournalEntry> entries = reader.drain(driver);
    ASSERT_EQ(entries.size(), 3U);
    EXPECT_EQ(entries[0].sequence, before);
    EXPECT_EQ(entries[1].sequence, 1U);
    EXPECT_EQ(entries[2].sequence, 2U);
}

TEST_F(JournalTest, EmptyJournalAnswersFalseWithTheFirstBufferAllocated)
{
    // With a null buffer the library allocates its first 8192-byte buffer even for an empty
    // journal. The caller then owns it and releases it with free.
    void* buffer = nullptr;
    int capacity = -1;
    EXPECT_FALSE(driver.getNextJournalEntry(buffer, capacity));
    EXPECT_NE(buffer, nullptr);
    EXPECT_EQ(capacity, 8192);
    std::free(buffer);
}

TEST_F(JournalTest, LastErrorReportsTheLastRefusalOnly)
{
    // The refused stop sets the last error, and the successful injection after it does not clear
    // it.
    catchOx([&] { driver.stopFS(~0UL, 0); });
    driver.injectNOOP(nullptr, nullptr);

    int code = 0;
    std::string text;
    bool flag = false;
    driver.getLastError(&code, &text, &flag);
    EXPECT_TRUE(flag);
    EXPECT_EQ(code, EINVAL);
    EXPECT_EQ(text.rfind("FLR_STOP_FS_EXT: ", 0), 0U) << text;

    // Null outputs are accepted and leave the record as it was, so the next query still reports
    // EINVAL.
    driver.getLastError(nullptr, nullptr, nullptr);
    int again = 0;
    driver.getLastError(&again, nullptr, nullptr);
    EXPECT_EQ(again, EINVAL);
}

} // namespace
} // namespace vmtest
