// SPDX-License-Identifier: LGPL-2.1-or-later
// The journal behind the library: entry format, order and numbering, the
// reset, entries that do not fit the caller's buffer or cannot be written
// into it, TWRITE's limits, the byte limit, and entries a transport returns.

#include <sys/mman.h>

#include <numeric>

#include "MappedPage.h"
#include "ModelFixture.h"

namespace vidersim::test {
namespace {

using ModelJournalTest = ModelTest;

// Exercises the model's journal through the driver's inject calls and the fixture's next and drain
// readers. Entries come out in injection order, numbered from 1. Each header gives the kind, file
// system id, identifier, value and a length covering header, text and data. Other tests cover
// resetSeqNum, buffers that are too small or cannot be written (the entry stays pending), TWRITE
// lengths, unreadable TWRITE data, entries handed back through returnEntry, and a byte limit set
// through the fixture's options. someFid turns one word into a distinct two-word identifier, so
// that expected headers can be compared with sameIdentifier.
vider_fid someFid(std::uint32_t word)
{
    vider_fid fid{};
    fid.dev = 7;
    fid.handle_type = 1;
    fid.handle_words = 2;
    fid.handle[0] = word;
    fid.handle[1] = word + 1;
    return fid;
}

TEST_F(ModelJournalTest, QueuesInjectionsInOrderNumberedFromOne)
{
    // The sequence out-parameter receives the new entry's number, and pending receives how many
    // entries are now queued.
    unsigned long long sequence = 0;
    unsigned long long pending = 0;
    driver->injectNOOP(&sequence, &pending);
    EXPECT_EQ(sequence, 1U);
    EXPECT_EQ(pending, 1U);
    unsigned long long snap = 0;
    // Passing -5 as the value comes back in the header as static_cast<std::uint64_t>(-5), because
    // it wraps to 2^64 - 5. The last argument receives the sequence number, 2.
    driver->injectSNAP(11, "snapshot", -5, &snap);
    EXPECT_EQ(snap, 2U);
    driver->injectSTUB(12, toLibrary(someFid(100)), "stub text");
    driver->injectUNSTUB(13, toLibrary(someFid(200)));
    const std::string block = "twrite block";
    driver->injectTWRITE(14, toLibrary(someFid(300)), 99, block.data(), static_cast<int>(block.size()));

    const std::vector<Entry> entries = drain();
    ASSERT_EQ(entries.size(), 5U);
    struct Expected {
        std::uint32_t kind;
        std::uint64_t fsId;
        vider_fid fid;
        std::uint64_t value;
        std::string text;
        std::string data;
    };
    // Fields that an injection does not set read as zero, so NOOP has no file system id and no
    // identifier.
    const Expected expected[] = {
        {VIDER_ENTRY_NOOP, 0, vider_fid{}, 0, "", ""},
        {VIDER_ENTRY_SNAP, 11, vider_fid{}, static_cast<std::uint64_t>(-5), "snapshot", ""},
        {VIDER_ENTRY_STUB, 12, someFid(100), 0, "stub text", ""},
        {VIDER_ENTRY_UNSTUB, 13, someFid(200), 0, "", ""},
        {VIDER_ENTRY_TWRITE, 14, someFid(300), 99, "", block},
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(entry.header.sequence, i + 1);
        EXPECT_EQ(entry.header.kind, expected[i].kind);
        EXPECT_EQ(entry.header.fs_id, expected[i].fsId);
        EXPECT_TRUE(sameIdentifier(entry.header.fid, expected[i].fid));
        EXPECT_EQ(entry.header.value, expected[i].value);
        EXPECT_EQ(entry.text, expected[i].text);
        EXPECT_EQ(std::string(entry.data.begin(), entry.data.end()), expected[i].data);
        // length counts the header plus text plus data. For the TWRITE entry that is
        // sizeof(vider_journal_entry) + 0 + 12.
        EXPECT_EQ(entry.header.length, sizeof(vider_journal_entry) + expected[i].text.size() + expected[i].data.size());
    }
    EXPECT_FALSE(next().has_value());
}

TEST_F(ModelJournalTest, ResetMakesTheNextEntryOneAgain)
{
    driver->injectNOOP(nullptr, nullptr);
    driver->injectNOOP(nullptr, nullptr);
    // Resetting restarts numbering but keeps the queued entries. The three pending entries are
    // numbered 1, 2, 1, so numbers can repeat.
    driver->resetSeqNum();
    unsigned long long sequence = 0;
    unsigned long long pending = 0;
    driver->injectNOOP(&sequence, &pending);
    EXPECT_EQ(sequence, 1U);
    EXPECT_EQ(pending, 3U);

    const std::vector<Entry> entries = drain();
    ASSERT_EQ(entries.size(), 3U);
    EXPECT_EQ(entries[0].header.sequence, 1U);
    EXPECT_EQ(entries[1].header.sequence, 2U);
    EXPECT_EQ(entries[2].header.sequence, 1U);
}

TEST_F(ModelJournalTest, EntryLongerThanTheBufferStaysPendingUntilTheLibraryGrowsItsBuffer)
{
    std::vector<unsigned char> block(100000);
    // iota wraps every 256 bytes, giving a repeating pattern in which any misplaced byte would
    // show up.
    std::iota(block.begin(), block.end(), static_cast<unsigned char>(0));
    driver->injectTWRITE(1, fsf_fid{}, 0, block.data(), static_cast<int>(block.size()));

    std::vector<unsigned char> small(4096);
    flr_get_next_journal_entry_args record{};
    record.buffer_size = static_cast<__s32>(small.size());
    record.buffer = reinterpret_cast<std::uintptr_t>(small.data());
    // rawIoctl returns the positive E2BIG as an answer. The entry stays queued and the last error
    // is not set.
    EXPECT_EQ(rawIoctl(FLR_IOC_GET_NEXT_JOURNAL_ENTRY, &record), E2BIG);
    EXPECT_FALSE(lastError().flag) << "E2BIG is an answer, not a refusal";

    // The fixture's next grows its buffer (capacity) until the whole entry fits.
    const std::optional<Entry> entry = next();
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->header.sequence, 1U);
    EXPECT_EQ(entry->data, block);
    EXPECT_GE(capacity, static_cast<int>(entry->header.length));
    EXPECT_FALSE(next().has_value());
}

TEST_F(ModelJournalTest, BufferThatCannotBeWrittenLeavesTheEntryPending)
{
    driver->injectSNAP(3, "kept", 1, nullptr);
    const MappedPage readOnly(PROT_READ);
    flr_get_next_journal_entry_args record{};
    record.buffer_size = static_cast<__s32>(readOnly.size());
    record.buffer = readOnly.address();
    // The page can be read but not written, so copying the entry out fails with EFAULT. The entry
    // stays pending.
    EXPECT_EQ(rawIoctl(FLR_IOC_GET_NEXT_JOURNAL_ENTRY, &record), EFAULT);

    const LastError last = lastError();
    EXPECT_EQ(last.code, EFAULT);
    char expected[128];
    // The text shows the buffer address in %#llx form, so the expected text is built from the same
    // address.
    std::snprintf(expected, sizeof(expected), "FLR_GET_NEXT_JOURNAL_ENTRY: the buffer at %#llx cannot be written",
                  static_cast<unsigned long long>(readOnly.address()));
    EXPECT_EQ(last.text, expected);

    const std::optional<Entry> entry = next();
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->header.sequence, 1U);
    EXPECT_EQ(entry->text, "kept");
}

TEST_F(ModelJournalTest, TwriteTakesZeroToOneMebibyte)
{
    std::vector<unsigned char> largest(VIDER_TWRITE_MAX_LENGTH, 0x5a);
    // A zero-length TWRITE with null data is accepted and has data_length 0.
    // VIDER_TWRITE_MAX_LENGTH bytes is the largest length accepted.
    driver->injectTWRITE(1, fsf_fid{}, 0, nullptr, 0);
    driver->injectTWRITE(1, fsf_fid{}, 0, largest.data(), VIDER_TWRITE_MAX_LENGTH);

    const std::vector<Entry> entries = drain();
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0].header.data_length, 0U);
    EXPECT_EQ(entries[1].data, largest);
}

TEST_F(ModelJournalTest, TwriteWithUnreadableDataQueuesNothing)
{
    const MappedPage unreadable(PROT_NONE);
    // Data on a PROT_NONE page cannot be read. injectTWRITE throws EFAULT and nothing is queued.
    const int code = flrtest::catchOx([&] { driver->injectTWRITE(1, fsf_fid{}, 0, unreadable.get(), 16); }).code;
    EXPECT_EQ(code, EFAULT);
    char expected[128];
    std::snprintf(expected, sizeof(expected), "FLR_INJECT_TWRITE: the data at %#llx cannot be read",
                  static_cast<unsigned long long>(unreadable.address()));
    EXPECT_EQ(lastError().text, expected);
    EXPECT_FALSE(next().has_value());
}

TEST_F(ModelJournalTest, ReturnedEntryComesBackFirstWithItsSequenceNumber)
{
    driver->injectSNAP(5, "first", 1, nullptr);
    driver->injectSNAP(5, "second", 2, nullptr);
    const std::optional<Entry> first = next();
    ASSERT_TRUE(first.has_value());

    // false hands the entry back without a fault, so the last error stays clear.
    device->model().returnEntry(first->bytes, false);
    EXPECT_FALSE(lastError().flag);
    unsigned long long sequence = 0;
    driver->injectNOOP(&sequence, nullptr);
    // The returned entry keeps its number, 1. Numbers are not given out again, so the next
    // injection gets 3.
    EXPECT_EQ(sequence, 3U);

    const std::vector<Entry> entries = drain();
    ASSERT_EQ(entries.size(), 3U);
    // The returned entry comes back first, byte for byte, ahead of the entries that were queued
    // after it.
    EXPECT_EQ(entries[0].bytes, first->bytes);
    EXPECT_EQ(entries[1].text, "second");
    EXPECT_EQ(entries[2].header.kind, static_cast<std::uint32_t>(VIDER_ENTRY_NOOP));
}

TEST_F(ModelJournalTest, ReturnedEntryWithAFaultIsTheLastError)
{
    driver->injectNOOP(nullptr, nullptr);
    const std::optional<Entry> entry = next();
    ASSERT_TRUE(entry.has_value());
    // true hands the entry back as though writing it out had failed. This records EFAULT and a
    // text as the last error, yet the entry still comes back unchanged.
    device->model().returnEntry(entry->bytes, true);

    const LastError last = lastError();
    EXPECT_TRUE(last.flag);
    EXPECT_EQ(last.code, EFAULT);
    EXPECT_EQ(last.text, "FLR_GET_NEXT_JOURNAL_ENTRY: the buffer cannot be written");
    const std::optional<Entry> again = next();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->bytes, entry->bytes);
}

// Sets the journal's byte limit through the fixture's options.
class SmallJournalTest : public ModelTest {
protected:
    // Room for three entries without text or data.
    ModelOptions options() const override { return ModelOptions{3 * sizeof(vider_journal_entry)}; }
};

TEST_F(SmallJournalTest, InjectionBeyondTheLimitIsRefusedWithEnospcUntilEntriesAreRead)
{
    for (int i = 0; i < 3; ++i) {
        driver->injectNOOP(nullptr, nullptr);
    }
    // The fourth entry would go past the limit, so it is refused with ENOSPC. SNAP is refused as
    // well, even though its text is only one byte.
    EXPECT_EQ(flrtest::catchOx([&] { driver->injectNOOP(nullptr, nullptr); }).code, ENOSPC);
    EXPECT_EQ(flrtest::catchOx([&] { driver->injectSNAP(1, "x", 0, nullptr); }).code, ENOSPC);
    // The text names the command that was refused.
    EXPECT_EQ(lastError().text, "FLR_INJECT_SNAP: the journal is full");

    // Reading one entry frees enough room for the next injection.
    ASSERT_TRUE(next().has_value());
    unsigned long long sequence = 0;
    driver->injectNOOP(&sequence, nullptr);
    // The refused injections took no numbers, so after 1, 2 and 3 this entry gets 4.
    EXPECT_EQ(sequence, 4U) << "refused injections take no sequence number";
}

} // namespace
} // namespace vidersim::test
