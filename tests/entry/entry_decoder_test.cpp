// SPDX-License-Identifier: LGPL-2.1-or-later
// vider::EntryView: every kind decoded at any alignment, and every way an
// entry can disagree with the layout refused with its reason, without a
// byte read outside the entry's buffer.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <vider_entry.h>

#include "EntryBuilder.h"

namespace {

using entrytest::changeRecord;
using entrytest::EntryParts;
using entrytest::fidOf;
using vider::EntryView;
using vider::Refusal;

// The three fids differ only in their first handle word; kNone, all zero, is what the view must
// answer for a parent or new parent the entry does not carry.
const vider_fid kFile = fidOf(2049, 77);
const vider_fid kDir = fidOf(2049, 5);
const vider_fid kOtherDir = fidOf(2049, 6);
const vider_fid kNone{};

struct Decodable {
    const char* name;
    EntryParts parts;
    // What the view answers beyond the header fields.
    std::string name_;
    std::string newName;
    vider_fid parent;
    vider_fid newParent;
    bool directory;
    std::string twrite;
};

// gtest finds this by argument lookup, so failure output names the case instead of dumping its
// bytes.
void PrintTo(const Decodable& c, std::ostream* out) { *out << c.name; }

// Builds EntryParts with the default sequence and fs_id, and the rest as given.
EntryParts parts(std::uint32_t kind, std::string text, std::vector<unsigned char> data = {}, std::uint64_t value = 0,
                 vider_fid fid = {})
{
    EntryParts p;
    p.kind = kind;
    p.text = std::move(text);
    p.data = std::move(data);
    p.value = value;
    p.fid = fid;
    return p;
}

// Values -1 and -5 go in as 64-bit wraparounds. A rename's text is its name followed by its new
// name, so "old.txtnew.txt" with name length 7 splits into "old.txt" and "new.txt", and name
// length 1 of text "a" leaves an empty new name. Only the CREATE with VIDER_CHANGE_DIRECTORY is a
// directory. The TWRITE block keeps its inner NUL and is compared as a 5-byte string. "caf\xe9" is
// not UTF-8 and still decodes as bytes.
const std::vector<Decodable> kDecodable = {
    {"CaptureStart", parts(VIDER_ENTRY_CAPTURE_START, "/mnt/data", {}, static_cast<std::uint64_t>(-1)), "", "", kNone,
     kNone, false, ""},
    {"CaptureStopWithoutPath", parts(VIDER_ENTRY_CAPTURE_STOP, ""), "", "", kNone, kNone, false, ""},
    {"Noop", parts(VIDER_ENTRY_NOOP, ""), "", "", kNone, kNone, false, ""},
    {"Snap", parts(VIDER_ENTRY_SNAP, "before upgrade", {}, static_cast<std::uint64_t>(-5)), "", "", kNone, kNone,
     false, ""},
    {"Stub", parts(VIDER_ENTRY_STUB, "offline", {}, 0, kFile), "", "", kNone, kNone, false, ""},
    {"Unstub", parts(VIDER_ENTRY_UNSTUB, "", {}, 0, kFile), "", "", kNone, kNone, false, ""},
    {"Twrite", parts(VIDER_ENTRY_TWRITE, "", {'b', 'l', 0, 'c', 'k'}, 9, kFile), "", "", kNone, kNone, false,
     std::string("bl\0ck", 5)},
    {"EmptyTwrite", parts(VIDER_ENTRY_TWRITE, "", {}, 1, kFile), "", "", kNone, kNone, false, ""},
    {"Overflow", parts(VIDER_ENTRY_OVERFLOW, VIDER_OVERFLOW_QUEUE_TEXT), "", "", kNone, kNone, false, ""},
    {"CreateDirectory",
     parts(VIDER_ENTRY_CREATE, "photos", changeRecord(kDir, kNone, 6, VIDER_CHANGE_DIRECTORY), 0, kFile), "photos",
     "", kDir, kNone, true, ""},
    {"WriteNonUtf8Name", parts(VIDER_ENTRY_WRITE, "caf\xe9", changeRecord(kDir, kNone, 4, 0), 0, kFile),
     "caf\xe9", "", kDir, kNone, false, ""},
    {"RenameAcrossDirectories",
     parts(VIDER_ENTRY_RENAME, "old.txtnew.txt", changeRecord(kDir, kOtherDir, 7, 0), 0, kFile), "old.txt",
     "new.txt", kDir, kOtherDir, false, ""},
    {"RenameToEmptyRest", parts(VIDER_ENTRY_RENAME, "a", changeRecord(kDir, kDir, 1, 0), 0, kFile), "a", "", kDir,
     kDir, false, ""},
    {"DeleteOfUnidentifiedFile", parts(VIDER_ENTRY_DELETE, "gone", changeRecord(kDir, kNone, 4, 0)), "gone", "",
     kDir, kNone, false, ""},
};

class DecodableEntry : public testing::TestWithParam<Decodable> {};

TEST_P(DecodableEntry, DecodesAtAnyAlignment)
{
    const Decodable& c = GetParam();
    // Offsets 1, 3 and 7 put the header at addresses misaligned for its 4- and 8-byte fields, so
    // decoding must not depend on the buffer's alignment.
    for (const std::size_t offset : {0, 1, 3, 7}) {
        SCOPED_TRACE("offset " + std::to_string(offset));
        const std::vector<unsigned char> bytes = entrytest::entryBytes(c.parts, offset);
        // The size passed is exactly the entry's, so length and extent must both equal it below.
        const EntryView view = EntryView::decode(bytes.data() + offset, bytes.size() - offset);
        ASSERT_TRUE(view.ok()) << view.reason();
        EXPECT_TRUE(view.reason().empty());
        EXPECT_EQ(view.sequence(), c.parts.sequence);
        EXPECT_EQ(view.kind(), c.parts.kind);
        EXPECT_EQ(view.fsId(), c.parts.fsId);
        EXPECT_EQ(view.value(), c.parts.value);
        EXPECT_TRUE(vider::sameFid(view.fid(), c.parts.fid));
        EXPECT_EQ(view.length(), bytes.size() - offset);
        EXPECT_EQ(view.extent(), bytes.size() - offset);
        EXPECT_EQ(view.text(), c.parts.text);
        EXPECT_EQ(view.dataLength(), c.parts.data.size());
        // isChange follows the kind alone: a DELETE without a fid still counts as a change.
        EXPECT_EQ(view.isChange(), vider::isChangeKind(c.parts.kind));
        EXPECT_EQ(view.name(), c.name_);
        EXPECT_EQ(view.newName(), c.newName);
        EXPECT_TRUE(vider::sameFid(view.parent(), c.parent));
        EXPECT_TRUE(vider::sameFid(view.newParent(), c.newParent));
        EXPECT_EQ(view.isDirectory(), c.directory);
        EXPECT_EQ(view.twriteBlock(), c.twrite);
    }
}

// The generator turns each case's name into the test name, so the names in the tables must be
// unique and usable as identifiers.
INSTANTIATE_TEST_SUITE_P(Kinds, DecodableEntry, testing::ValuesIn(kDecodable),
                         [](const testing::TestParamInfo<Decodable>& info) { return std::string(info.param.name); });

// -5 stored through a 64-bit unsigned value reads back as -5 from signedValue.
TEST(EntryView, SignedValuesKeepTheirSign)
{
    const std::vector<unsigned char> bytes =
        entrytest::entryBytes(parts(VIDER_ENTRY_SNAP, "x", {}, static_cast<std::uint64_t>(-5)));
    EXPECT_EQ(EntryView::decode(bytes.data(), bytes.size()).signedValue(), -5);
}

// The buffer is padded to 8192 bytes with 'z'. The entry's own length bounds what is read, so the
// text ends before the padding and extent stays at the entry's size.
TEST(EntryView, BufferLargerThanTheEntryIsReadOnlyToItsLength)
{
    std::vector<unsigned char> bytes = entrytest::entryBytes(parts(VIDER_ENTRY_STUB, "text"));
    const std::size_t length = bytes.size();
    bytes.resize(8192, 'z');
    const EntryView view = EntryView::decode(bytes.data(), bytes.size());
    ASSERT_TRUE(view.ok()) << view.reason();
    EXPECT_EQ(view.text(), "text");
    EXPECT_EQ(view.extent(), length);
}

// One malformed entry: built consistent from `parts`, then `alter`ed, in a
// buffer `bufferSkew` bytes longer (or shorter) than its parts take.
struct Malformed {
    const char* name;
    EntryParts parts;
    // Runs on a header already made consistent by headerOf, so each case breaks only the field it
    // changes.
    std::function<void(vider_journal_entry&)> alter;
    // Negative skews cut the buffer short: ShortBuffer's -1 leaves 63 bytes of a 64-byte NOOP, and
    // LengthPastBuffer's -2 leaves 68 of the 70 that a header and "abcdef" take. Positive skews
    // add zeros after the entry, as LengthsDisagree's 5 does to match its raised length.
    long bufferSkew;
    Refusal refusal;
    const char* reason; // the words reason() must hold
};

void PrintTo(const Malformed& c, std::ostream* out) { *out << c.name; }

// Adds a signed skew to a 32-bit length by way of long: 67 + 5 gives the 72 that LengthsDisagree
// reports.
std::uint32_t plus(std::uint32_t value, long skew)
{
    return static_cast<std::uint32_t>(static_cast<long>(value) + skew);
}

// TwriteBlockWrappingAround claims 0xfffffff8 data bytes; added to the 64-byte header in 32 bits,
// that wraps to 56, below the 72-byte entry, and it must still be refused as past the entry. A
// change record is 56 bytes (two 24-byte fids and two 32-bit fields), so 8 bytes of data fails. A
// RENAME's name may be a prefix of its text, but a CREATE's must be all of it. UnknownKind,
// TextOnNoop and TextOnTwrite keep consistent lengths, so their refusal comes from the kind's
// rules.
const std::vector<Malformed> kMalformed = {
    {"ShortBuffer", parts(VIDER_ENTRY_NOOP, ""), [](vider_journal_entry&) {}, -1, Refusal::ShortBuffer,
     "buffer of 63 bytes is shorter than an entry header (64 bytes)"},
    {"ShortEntry", parts(VIDER_ENTRY_NOOP, ""), [](vider_journal_entry& h) { h.length = 10; }, 0,
     Refusal::ShortEntry, "entry length 10 is shorter than its header"},
    {"LengthPastBuffer", parts(VIDER_ENTRY_SNAP, "abcdef"), [](vider_journal_entry&) {}, -2,
     Refusal::LengthPastBuffer, "entry length 70 past the buffer of 68 bytes"},
    {"HugeLengthPastBuffer", parts(VIDER_ENTRY_SNAP, "abc"), [](vider_journal_entry& h) { h.length = 0xffffffff; },
     0, Refusal::LengthPastBuffer, "entry length 4294967295 past the buffer of 67 bytes"},
    {"TextPastEntry", parts(VIDER_ENTRY_SNAP, "abcdef"), [](vider_journal_entry& h) { h.text_length = 200; }, 0,
     Refusal::TextPastEntry, "text length 200 past the entry's 6 bytes"},
    {"TwriteBlockPastEntry", parts(VIDER_ENTRY_TWRITE, "", std::vector<unsigned char>(50, 7)),
     [](vider_journal_entry& h) { h.data_length = 100; }, 0, Refusal::DataPastEntry,
     "TWRITE block of 100 bytes past the entry's 50 bytes"},
    {"TwriteBlockWrappingAround", parts(VIDER_ENTRY_TWRITE, "", std::vector<unsigned char>(8, 7)),
     [](vider_journal_entry& h) { h.data_length = 0xfffffff8; }, 0, Refusal::DataPastEntry, "TWRITE block of"},
    {"LengthsDisagree", parts(VIDER_ENTRY_SNAP, "abc"), [](vider_journal_entry& h) { h.length = plus(h.length, 5); },
     5, Refusal::LengthsDisagree, "entry length 72 is not header, text and data (67 bytes)"},
    {"UnknownKind", parts(99, "abc"), [](vider_journal_entry&) {}, 0, Refusal::UnknownKind, "unknown entry kind 99"},
    {"TextOnNoop", parts(VIDER_ENTRY_NOOP, "n"), [](vider_journal_entry&) {}, 0, Refusal::UnexpectedText,
     "text of 1 bytes on a noop entry"},
    {"TextOnTwrite", parts(VIDER_ENTRY_TWRITE, "n", {1}), [](vider_journal_entry&) {}, 0, Refusal::UnexpectedText,
     "on a twrite entry"},
    {"DataOnStub", parts(VIDER_ENTRY_STUB, "ab", {1, 2, 3, 4}), [](vider_journal_entry&) {}, 0,
     Refusal::UnexpectedData, "data of 4 bytes on a stub entry"},
    {"ChangeWithoutItsRecord", parts(VIDER_ENTRY_CREATE, "abc", std::vector<unsigned char>(8, 0)),
     [](vider_journal_entry&) {}, 0, Refusal::ChangeRecordSize, "change record of 8 bytes, not 56"},
    {"NamePastText", parts(VIDER_ENTRY_RENAME, "abc", changeRecord(kDir, kDir, 4, 0)), [](vider_journal_entry&) {}, 0,
     Refusal::NamePastText, "name length 4 past the text of 3 bytes"},
    {"HugeNameLength", parts(VIDER_ENTRY_DELETE, "abc", changeRecord(kDir, kNone, 0xffffffff, 0)),
     [](vider_journal_entry&) {}, 0, Refusal::NamePastText, "name length 4294967295 past the text"},
    {"CreateNameShorterThanText", parts(VIDER_ENTRY_CREATE, "abc", changeRecord(kDir, kNone, 2, 0)),
     [](vider_journal_entry&) {}, 0, Refusal::NameNotWholeText, "name length 2 is not the whole text of 3 bytes"},
};

class MalformedEntry : public testing::TestWithParam<Malformed> {};

TEST_P(MalformedEntry, IsRefusedWithItsReason)
{
    const Malformed& c = GetParam();
    vider_journal_entry header = entrytest::headerOf(c.parts);
    c.alter(header);
    std::vector<unsigned char> built = entrytest::entryBytes(header, c.parts);
    // A buffer of exactly the bytes the case gives it, so that the
    // sanitizers see any read past it.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(static_cast<long>(built.size()) + c.bufferSkew), 0);
    // With a negative skew only the front of the built entry is copied; with a positive one the
    // extra bytes stay zero.
    std::copy_n(built.begin(), std::min(built.size(), bytes.size()), bytes.begin());

    const EntryView view = EntryView::decode(bytes.data(), bytes.size());
    EXPECT_FALSE(view.ok());
    EXPECT_FALSE(static_cast<bool>(view));
    EXPECT_EQ(view.refusal(), c.refusal) << vider::refusalText(view.refusal());
    // The reason is matched as a substring, so a case can pin only part of it, such as "TWRITE
    // block of" without the printed size.
    EXPECT_NE(view.reason().find(c.reason), std::string::npos) << view.reason();
    // Nothing of a refused entry's payload is offered.
    EXPECT_TRUE(view.text().empty());
    EXPECT_EQ(view.dataLength(), 0U);
    EXPECT_TRUE(view.twriteBlock().empty());
    EXPECT_FALSE(view.isChange());
    EXPECT_TRUE(view.name().empty());
    // Even when the length field claims more, extent never reaches past the buffer given.
    EXPECT_LE(view.extent(), bytes.size());
    // The header stays readable whenever the buffer holds one.
    EXPECT_EQ(view.hasHeader(), bytes.size() >= sizeof(vider_journal_entry));
    if (view.hasHeader()) {
        EXPECT_EQ(view.sequence(), c.parts.sequence);
        EXPECT_EQ(view.kind(), c.parts.kind);
    }

    // decodeOrThrow must refuse the same entry with the same refusal, and its what() must be the
    // very text that reason() gave.
    try {
        (void)EntryView::decodeOrThrow(bytes.data(), bytes.size());
        ADD_FAILURE() << "decodeOrThrow accepted the entry";
    } catch (const vider::EntryError& error) {
        EXPECT_EQ(error.refusal(), c.refusal);
        EXPECT_EQ(std::string(error.what()), view.reason());
    }
}

INSTANTIATE_TEST_SUITE_P(Layout, MalformedEntry, testing::ValuesIn(kMalformed),
                         [](const testing::TestParamInfo<Malformed>& info) { return std::string(info.param.name); });

TEST(EntryView, NullOrEmptyBufferIsAShortBuffer)
{
    // A null pointer is a short buffer whatever size comes with it, and its extent is 0.
    EXPECT_EQ(EntryView::decode(nullptr, 4096).refusal(), Refusal::ShortBuffer);
    EXPECT_EQ(EntryView::decode(nullptr, 4096).extent(), 0U);
    // A default-constructed view is in the same refused state.
    EXPECT_EQ(EntryView{}.refusal(), Refusal::ShortBuffer);
    const unsigned char one = 0;
    EXPECT_EQ(EntryView::decode(&one, 0).refusal(), Refusal::ShortBuffer);
}

TEST(EntryView, EveryRefusalHasItsOwnText)
{
    // Each refusal is listed by hand; one added to Refusal goes unchecked until it is listed here.
    const std::vector<Refusal> all = {
        Refusal::ShortBuffer,    Refusal::ShortEntry,       Refusal::LengthPastBuffer, Refusal::TextPastEntry,
        Refusal::DataPastEntry,  Refusal::LengthsDisagree,  Refusal::UnknownKind,      Refusal::UnexpectedText,
        Refusal::UnexpectedData, Refusal::ChangeRecordSize, Refusal::NamePastText,     Refusal::NameNotWholeText};
    std::vector<std::string> texts;
    for (const Refusal refusal : all) {
        const std::string text = vider::refusalText(refusal);
        // Counting before the push makes a duplicate fail at its second occurrence, naming the
        // repeated text.
        EXPECT_EQ(std::count(texts.begin(), texts.end(), text), 0) << text;
        texts.push_back(text);
    }
}

TEST(EntryView, KindNamesAreTheToolsOnes)
{
    EXPECT_STREQ(vider::kindName(VIDER_ENTRY_CAPTURE_START), "capture-start");
    EXPECT_STREQ(vider::kindName(VIDER_ENTRY_RENAME), "rename");
    EXPECT_STREQ(vider::kindName(VIDER_ENTRY_OVERFLOW), "overflow");
    // Neither 0 nor 15 is a kind, and both get the fallback "unknown" rather than a null pointer.
    EXPECT_STREQ(vider::kindName(0), "unknown");
    EXPECT_STREQ(vider::kindName(15), "unknown");
}

} // namespace
