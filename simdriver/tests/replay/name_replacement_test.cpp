// SPDX-License-Identifier: LGPL-2.1-or-later
// Placeholders for names keep every length and separator, and leave no byte
// of the name behind, in records and in journal entries.

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <vider_protocol.h>

#include "EntryBytes.h"
#include "NameReplacement.h"
#include "ReplayFaults.h"

namespace vidersim::replay {
namespace {

using Bytes = std::vector<unsigned char>;

// Checks the replay side's name replacement and its fault list. replaceRecordNames rewrites the
// name fields of a command's request record, and replaceEntryNames rewrites a journal entry's
// text. Characters other than '/' become 'x', lengths and separators stay, and bytes left after a
// name's terminator are zeroed. Fields that are not names, an overflow entry's reason, and entries
// whose stated text runs past their bytes are left unchanged. ReplayFaults parses ';'-separated
// fault clauses, and take gives out a command's errno while its count lasts, then 0. textAt reads
// a string of at most size bytes at offset, stopping at the first NUL.
std::string textAt(const Bytes& bytes, std::size_t offset, std::size_t size)
{
    return std::string(reinterpret_cast<const char*>(bytes.data() + offset), strnlen(reinterpret_cast<const char*>(bytes.data() + offset), size));
}

TEST(NameReplacement, PathFieldsKeepLengthAndSeparators)
{
    flr_get_fid_args args{};
    std::strcpy(args.path, "/home/ann/secret.txt");
    // Bytes after the terminator stand for the rest of an older, longer name. They must be zeroed
    // too, so no byte of it survives.
    std::strcpy(args.path + 25, "stale"); // after the NUL: an older name's rest
    args.flag = 1;
    Bytes bytes(sizeof args);
    std::memcpy(bytes.data(), &args, sizeof args);
    replaceRecordNames(FLR_IOC_GET_FID, bytes);
    EXPECT_EQ(textAt(bytes, 0, VIDER_PATH_SIZE), "/xxxx/xxx/xxxxxxxxxx");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 25), 5), std::string(5, '\0'));
    // flag is not a name, so it keeps its value.
    EXPECT_EQ(bytes[offsetof(flr_get_fid_args, flag)], 1) << "fields that are not names stay";
}

struct TextField {
    const char* name;
    std::uint32_t command;
    std::size_t size;
    std::size_t offset;
};

// By name: printed byte by byte, the struct's padding would be read.
void PrintTo(const TextField& field, std::ostream* out) { *out << field.name; }

class TextFields : public testing::TestWithParam<TextField> {};

TEST_P(TextFields, AreReplaced)
{
    // The record is all zeros except "a/b" at the text field's offset, so only that field can be
    // rewritten.
    Bytes bytes(GetParam().size, 0);
    std::memcpy(bytes.data() + GetParam().offset, "a/b", 3);
    replaceRecordNames(GetParam().command, bytes);
    EXPECT_EQ(textAt(bytes, GetParam().offset, 3), "x/x");
}

INSTANTIATE_TEST_SUITE_P(
    Commands, TextFields,
    testing::Values(TextField{"snap", FLR_IOC_INJECT_SNAP, sizeof(flr_inject_snap_args), offsetof(flr_inject_snap_args, text)},
                    TextField{"stub", FLR_IOC_INJECT_STUB, sizeof(flr_inject_stub_args), offsetof(flr_inject_stub_args, text)},
                    TextField{"last_error", FLR_IOC_GET_LAST_ERROR, sizeof(flr_get_last_error_args),
                              offsetof(flr_get_last_error_args, text)},
                    TextField{"readlink", FLR_IOC_READLINK, sizeof(flr_readlink_args), offsetof(flr_readlink_args, target)},
                    TextField{"start_fs", FLR_IOC_START_FS, sizeof(flr_start_fs_args), 0}),
    [](const testing::TestParamInfo<TextField>& info) { return std::string(info.param.name); });

Bytes entry(std::uint32_t kind, const std::string& text)
{
    // Sequence 0; only the kind and text matter to replacement.
    return entryBytes(kind, 0, text);
}

TEST(NameReplacement, EntryTextsAreReplacedButAnOverflowsReasonStays)
{
    Bytes rename = entry(VIDER_ENTRY_RENAME, "old.txtnew/x");
    replaceEntryNames(rename);
    // The rename text holds the old and new names back to back. It starts at byte 64, after the
    // header, and is rewritten with its '/' kept.
    EXPECT_EQ(std::string(rename.begin() + 64, rename.end()), "xxxxxxxxxx/x");
    Bytes overflow = entry(VIDER_ENTRY_OVERFLOW, VIDER_OVERFLOW_JOURNAL_TEXT);
    replaceEntryNames(overflow);
    EXPECT_EQ(std::string(overflow.begin() + 64, overflow.end()), VIDER_OVERFLOW_JOURNAL_TEXT);
    Bytes inconsistent = entry(VIDER_ENTRY_SNAP, "abc");
    // Cutting the bytes to 66 leaves text_length at 3, so the text would run past the end. The
    // entry must be left exactly as it was.
    inconsistent.resize(66); // the text runs past the bytes: not an entry of this layout
    const Bytes before = inconsistent;
    replaceEntryNames(inconsistent);
    EXPECT_EQ(inconsistent, before);
}

TEST(ReplayFaults, CountedAndUnlimitedFaults)
{
    ReplayFaults faults;
    std::string problem;
    ASSERT_TRUE(faults.parse("fault FLR_INJECT_NOOP 5 2;fault FLR_GET_FID 28 always;", problem)) << problem;
    // A count of 2 gives the errno twice and 0 afterwards. "always" gives it on every call, and a
    // command with no fault gives 0.
    EXPECT_EQ(faults.take(FLR_IOC_INJECT_NOOP), 5);
    EXPECT_EQ(faults.take(FLR_IOC_INJECT_NOOP), 5);
    EXPECT_EQ(faults.take(FLR_IOC_INJECT_NOOP), 0);
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(faults.take(FLR_IOC_GET_FID), 28);
    }
    EXPECT_EQ(faults.take(FLR_IOC_INJECT_SNAP), 0);
}

TEST(ReplayFaults, RefusesWhatIsNotAFault)
{
    // The cases are an unknown command, errno 0, count 0, a missing count, and a clause that is
    // not a fault. Each must fail to parse and leave a problem text.
    for (const char* bad : {"fault FLR_NOPE 5 1", "fault FLR_INJECT_NOOP 0 1", "fault FLR_INJECT_NOOP 5 0",
                            "fault FLR_INJECT_NOOP 5", "stop"}) {
        ReplayFaults faults;
        std::string problem;
        EXPECT_FALSE(faults.parse(bad, problem)) << bad;
        EXPECT_FALSE(problem.empty()) << bad;
    }
}

} // namespace
} // namespace vidersim::replay
