// SPDX-License-Identifier: LGPL-2.1-or-later
// The information records after a fanotify event, built by hand as the
// kernel lays them out: well-formed ones give names, handles and the file
// system; truncated or inconsistent ones are refused.

#include <gtest/gtest.h>
#include <sys/fanotify.h>

#include <cstring>
#include <vector>

#include "FanotifyRecords.h"

namespace vidersim::test {
namespace {

using Bytes = std::vector<unsigned char>;

// Copies the value's object bytes in host order, with nothing added or reordered, so the records
// built here have the native layout the parser reads.
template <typename T>
void append(Bytes& bytes, const T& value)
{
    const auto* raw = reinterpret_cast<const unsigned char*>(&value);
    bytes.insert(bytes.end(), raw, raw + sizeof(value));
}

// One record: header, file system identifier, handle, optional name, padded
// to four bytes as the kernel pads them.
Bytes handleRecord(std::uint8_t type, std::int32_t fsid0, std::int32_t fsid1, std::int32_t handleType,
                   const std::vector<std::uint32_t>& words, const char* name)
{
    Bytes body;
    append(body, fsid0);
    append(body, fsid1);
    // The length field counts handle bytes, four per word, so two words give 8.
    append(body, static_cast<std::uint32_t>(words.size() * 4));
    append(body, handleType);
    for (const std::uint32_t word : words) {
        append(body, word);
    }
    if (name != nullptr) {
        body.insert(body.end(), name, name + std::strlen(name) + 1);
    }
    // Pads the record to a multiple of four. The header is a one-byte type, a pad byte and a
    // two-byte length. For "report.txt" the body is 8 fsid + 8 length and type + 8 handle + 11
    // name = 35 bytes; with the header that is 39, so one zero byte is added to reach 40.
    while ((body.size() + sizeof(fanotify_event_info_header)) % 4 != 0) {
        body.push_back(0);
    }
    fanotify_event_info_header header{};
    header.info_type = type;
    // The length covers the header and the padded body. The parser uses it to step from one record
    // to the next.
    header.len = static_cast<std::uint16_t>(sizeof(header) + body.size());
    Bytes record;
    append(record, header);
    record.insert(record.end(), body.begin(), body.end());
    return record;
}

// Records are concatenated with no gap, the way several information records follow one event.
Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

bool parse(const Bytes& bytes, FanotifyInfo& info)
{
    return parseFanotifyInfo(bytes.data(), bytes.size(), info);
}

// Both records carry the same file system identifier (7, -3). The parser needs them to agree
// before it reports hasFsid.
TEST(FanotifyRecordsTest, ChangeInADirectoryGivesDirectoryNameAndFile)
{
    const Bytes bytes = join({handleRecord(FAN_EVENT_INFO_TYPE_DFID_NAME, 7, -3, 1, {11, 12}, "report.txt"),
                              handleRecord(FAN_EVENT_INFO_TYPE_FID, 7, -3, 1, {21, 22}, nullptr)});
    FanotifyInfo info;
    ASSERT_TRUE(parse(bytes, info));
    EXPECT_TRUE(info.hasFsid);
    EXPECT_EQ(info.fsid[0], 7);
    EXPECT_EQ(info.fsid[1], -3);
    EXPECT_EQ(info.name, "report.txt");
    ASSERT_TRUE(info.directory.present);
    ASSERT_TRUE(info.object.present);
    EXPECT_FALSE(info.newDirectory.present);

    // identifier() takes the device number from its argument, and the handle words from the
    // record.
    const vider_fid directory = info.directory.identifier(42);
    EXPECT_EQ(directory.dev, 42U);
    EXPECT_EQ(directory.handle_type, 1);
    EXPECT_EQ(directory.handle_words, 2);
    EXPECT_EQ(directory.handle[0], 11U);
    EXPECT_EQ(directory.handle[1], 12U);
    const vider_fid object = info.object.identifier(42);
    EXPECT_EQ(object.handle[0], 21U);
    EXPECT_EQ(object.handle[1], 22U);
    // The keys differ only because the handle words differ (11, 12 against 21, 22). The fsid and
    // the handle type are the same.
    EXPECT_NE(info.directory.key(), info.object.key());
}

TEST(FanotifyRecordsTest, RenameGivesBothDirectoriesAndNames)
{
    // The old directory and its name land in directory and name. The new directory and its name
    // land in newDirectory and newName.
    const Bytes bytes = join({handleRecord(FAN_EVENT_INFO_TYPE_OLD_DFID_NAME, 1, 2, 1, {5, 0}, "old"),
                              handleRecord(FAN_EVENT_INFO_TYPE_NEW_DFID_NAME, 1, 2, 1, {6, 0}, "new name"),
                              handleRecord(FAN_EVENT_INFO_TYPE_FID, 1, 2, 1, {9, 0}, nullptr)});
    FanotifyInfo info;
    ASSERT_TRUE(parse(bytes, info));
    EXPECT_EQ(info.name, "old");
    EXPECT_EQ(info.newName, "new name");
    EXPECT_EQ(info.directory.identifier(1).handle[0], 5U);
    EXPECT_EQ(info.newDirectory.identifier(1).handle[0], 6U);
    EXPECT_EQ(info.object.identifier(1).handle[0], 9U);
}

TEST(FanotifyRecordsTest, RecordsOfOtherTypesAreSkipped)
{
    // Builds a record the parser has no use for: a header with length 8, followed by one 32-bit
    // value. The parser must step over it by its length to reach the record after it.
    fanotify_event_info_header other{};
    other.info_type = FAN_EVENT_INFO_TYPE_PIDFD;
    other.len = sizeof(other) + 4;
    Bytes pidfd;
    append(pidfd, other);
    append(pidfd, std::int32_t{3});
    // A directory record without a name leaves name empty, and no FID record means object stays
    // absent.
    const Bytes bytes = join({pidfd, handleRecord(FAN_EVENT_INFO_TYPE_DFID, 1, 1, 2, {4}, nullptr)});
    FanotifyInfo info;
    ASSERT_TRUE(parse(bytes, info));
    EXPECT_TRUE(info.directory.present);
    EXPECT_EQ(info.name, "");
    EXPECT_FALSE(info.object.present);
}

TEST(FanotifyRecordsTest, HandleLongerThanAnIdentifierGivesZero)
{
    // Four words make a 16-byte handle. Parsing accepts it, but identifier() then answers an
    // all-zero value, device included.
    const Bytes bytes = handleRecord(FAN_EVENT_INFO_TYPE_FID, 1, 1, 1, {1, 2, 3, 4}, nullptr);
    FanotifyInfo info;
    ASSERT_TRUE(parse(bytes, info));
    ASSERT_TRUE(info.object.present);
    EXPECT_EQ(info.object.bytes, 16U);
    const vider_fid fid = info.object.identifier(9);
    EXPECT_EQ(fid.handle_words, 0);
    EXPECT_EQ(fid.dev, 0U);
}

struct Malformed {
    const char* what;
    Bytes bytes;
};

// Drops the last cut bytes. With cut 0 the bytes pass through unchanged.
Malformed truncatedBy(const char* what, Bytes bytes, std::size_t cut)
{
    bytes.resize(bytes.size() - cut);
    return {what, bytes};
}

Malformed withHeaderLength(const char* what, Bytes bytes, std::uint16_t length)
{
    // Overwrites only the length field of the first record's header.
    std::memcpy(bytes.data() + offsetof(fanotify_event_info_header, len), &length, sizeof(length));
    return {what, bytes};
}

Malformed withHandleBytes(const char* what, Bytes bytes, std::uint32_t handleBytes)
{
    // The handle-length field sits after the four-byte header and the eight-byte fsid.
    std::memcpy(bytes.data() + sizeof(fanotify_event_info_header) + sizeof(__kernel_fsid_t), &handleBytes,
                sizeof(handleBytes));
    return {what, bytes};
}

std::vector<Malformed> malformedRecords()
{
    // The named record is 4 + 24 + 4 ("abc" and its NUL) = 32 bytes, so it has no padding. The fid
    // record is 28 bytes.
    const Bytes named = handleRecord(FAN_EVENT_INFO_TYPE_DFID_NAME, 1, 1, 1, {1, 2}, "abc");
    const Bytes fid = handleRecord(FAN_EVENT_INFO_TYPE_FID, 1, 1, 1, {1, 2}, nullptr);
    Bytes unterminated = named;
    // "abc\0" fills the record exactly: overwrite the NUL.
    unterminated.back() = 'd';
    // Each case breaks one rule. The length no longer matches the bytes. Fewer than a header's
    // four bytes remain. The length is below the header size or past the end. The handle length is
    // wrong for the record. The name has no terminator. The two records disagree on fsid (1,1
    // against 1,2). A single byte is left over after a good record.
    return {
        truncatedBy("record cut short", fid, 4),
        truncatedBy("header cut short", Bytes(fid.begin(), fid.begin() + 3), 0),
        withHeaderLength("length below a header", fid, 2),
        withHeaderLength("length past the end", fid, static_cast<std::uint16_t>(fid.size() + 4)),
        withHandleBytes("handle past the record", fid, 64),
        withHandleBytes("empty handle", fid, 0),
        withHandleBytes("handle longer than any", fid, 132),
        {"name without its end", unterminated},
        {"two file systems in one event",
         join({named, handleRecord(FAN_EVENT_INFO_TYPE_FID, 1, 2, 1, {1, 2}, nullptr)})},
        {"good record, then a stray byte", join({fid, Bytes{0}})},
    };
}

TEST(FanotifyRecordsTest, MalformedRecordsAreRefused)
{
    for (const Malformed& malformed : malformedRecords()) {
        // The trace names the failing case, since the loop runs every case in one test.
        SCOPED_TRACE(malformed.what);
        FanotifyInfo info;
        EXPECT_FALSE(parse(malformed.bytes, info));
    }
}

} // namespace
} // namespace vidersim::test
