// SPDX-License-Identifier: LGPL-2.1-or-later
// Pins the wire format: every command's name, number and record size, and
// every record field's offset, against literal values, so that a drifted
// field, size or number fails here whatever the record headers say.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "capture/CaptureRecords.h"
#include "fileid/FileIdRecords.h"
#include "journal/JournalRecords.h"

namespace {

// One command as the headers give it (name, number, size of its record type) beside the literal
// name, size and per-platform numbers it must equal.
struct CommandRow {
    const char* name;
    std::uint32_t number;
    std::size_t recordSize;
    const char* expectedName;
    std::size_t expectedSize;
    std::uint32_t x86_64Value; // generic encoding: direction bits 31-30, write 1, read 2
    std::uint32_t powerpcValue; // direction bits 31-29: read 2, write 4
};

// #CMD turns the identifier itself into the expected name, so a header whose name string differs
// from its constant fails the row.
#define FLR_ROW(CMD, args, size, x86, ppc) {flr::CMD.name, flr::CMD.number, sizeof(flr::args), #CMD, size, x86, ppc}

// Each number packs the direction, the record size from bit 16 up, and low 16 bits shared by both
// platforms. For example, FLR_RESET_SEQNUM is 0x40044603 on x86_64 (write, size 4, low bits
// 0x4603) and 0x80044603 on powerpc64, where write is 4 in bits 31-29. A command that both reads
// and writes, such as FLR_STAT_FS at 0xC810460B with size 0x810 = 2064, has the same value on
// both.
const CommandRow kCommands[] = {
    FLR_ROW(FLR_RESET_SEQNUM, flr_reset_seqnum_args, 4, 0x40044603u, 0x80044603u),
    FLR_ROW(FLR_GET_NEXT_JOURNAL_ENTRY, flr_get_next_journal_entry_args, 16, 0xC0104604u, 0xC0104604u),
    FLR_ROW(FLR_INJECT_NOOP, flr_inject_noop_args, 16, 0x80104605u, 0x40104605u),
    FLR_ROW(FLR_INJECT_SNAP, flr_inject_snap_args, 152, 0xC0984606u, 0xC0984606u),
    FLR_ROW(FLR_GET_LAST_ERROR, flr_get_last_error_args, 520, 0x82084607u, 0x42084607u),
    FLR_ROW(FLR_INJECT_STUB, flr_inject_stub_args, 288, 0x41204608u, 0x81204608u),
    FLR_ROW(FLR_INJECT_UNSTUB, flr_inject_unstub_args, 32, 0x40204609u, 0x80204609u),
    FLR_ROW(FLR_INJECT_TWRITE, flr_inject_twrite_args, 56, 0x4038460Au, 0x8038460Au),
    FLR_ROW(FLR_STAT_FS, flr_stat_fs_args, 2064, 0xC810460Bu, 0xC810460Bu),
    FLR_ROW(FLR_START_FS, flr_start_fs_args, 2052, 0x4804460Cu, 0x8804460Cu),
    FLR_ROW(FLR_STOP_FS_EXT, flr_stop_fs_ext_args, 2064, 0x4810460Du, 0x8810460Du),
    FLR_ROW(FLR_DC_ENABLE_ATIME, flr_dc_enable_atime_args, 2052, 0x48044610u, 0x88044610u),
    FLR_ROW(FLR_GET_FID, flr_get_fid_args, 2080, 0xC8204611u, 0xC8204611u),
    FLR_ROW(FLR_OPEN_BY_FID, flr_open_by_fid_args, 104, 0xC0684612u, 0xC0684612u),
    FLR_ROW(FLR_START_DETAIL_STAT, flr_start_detail_stat_args, 32, 0x40204613u, 0x80204613u),
    FLR_ROW(FLR_STOP_DETAIL_STAT, flr_stop_detail_stat_args, 48, 0xC0304614u, 0xC0304614u),
    FLR_ROW(FLR_READLINK, flr_readlink_args, 2080, 0xC8204615u, 0xC8204615u),
    FLR_ROW(FLR_ADD_EXCLUSION, flr_add_exclusion_args, 2052, 0x48044616u, 0x88044616u),
    FLR_ROW(FLR_FLUSH_DC_ATTRS, flr_flush_dc_attrs_args, 2056, 0xC8084618u, 0xC8084618u),
};

TEST(WireFormat, CommandsCarryTheirNamesSizesAndNumbers)
{
    // Pins the table's own length, so a row lost from it fails rather than going unchecked.
    EXPECT_EQ(std::size(kCommands), 19U);
    for (const CommandRow& row : kCommands) {
        SCOPED_TRACE(row.expectedName);
        EXPECT_EQ(std::string(row.name), row.expectedName);
        EXPECT_EQ(row.recordSize, row.expectedSize);
        // _IOC_SIZE reads the size back out of the number, so the encoded size must agree with the
        // record as well as with the literal.
        EXPECT_EQ(_IOC_SIZE(row.number), row.expectedSize);
#if defined(__powerpc64__)
        EXPECT_EQ(row.number, row.powerpcValue);
#elif defined(__x86_64__) || defined(__aarch64__) || defined(__riscv)
        EXPECT_EQ(row.number, row.x86_64Value);
#else
        // GTEST_SKIP returns from the test, so on other platforms only the first row's name and
        // size are checked.
        GTEST_SKIP() << "no literal command values recorded for this platform";
#endif
    }
}

// One record field: a "record.field" label, its offset as compiled, and the literal offset it must
// have.
struct FieldRow {
    const char* field;
    std::size_t offset;
    std::size_t expected;
};

// The two stringised names join into one label, such as "flr_start_fs_args.path", for the failure
// message.
#define FLR_FIELD(args, field, expected) {#args "." #field, offsetof(flr::args, field), expected}

// A path takes the first 2048 bytes of every record that has one, so the fields after it start at
// 2048; with FLR_START_FS's 2052-byte record that leaves 4 bytes for options. Where a fid follows
// an 8-byte first field, it fills bytes 8 to 31 and the next field starts at 32.
const FieldRow kFields[] = {
    FLR_FIELD(flr_start_fs_args, path, 0),
    FLR_FIELD(flr_start_fs_args, options, 2048),
    FLR_FIELD(flr_stop_fs_ext_args, path, 0),
    FLR_FIELD(flr_stop_fs_ext_args, options, 2048),
    FLR_FIELD(flr_stop_fs_ext_args, fs_id, 2056),
    FLR_FIELD(flr_stat_fs_args, path, 0),
    FLR_FIELD(flr_stat_fs_args, fs_id, 2048),
    FLR_FIELD(flr_stat_fs_args, state, 2056),
    FLR_FIELD(flr_dc_enable_atime_args, enable, 2048),
    FLR_FIELD(flr_flush_dc_attrs_args, result, 2048),
    FLR_FIELD(flr_add_exclusion_args, kind, 2048),
    FLR_FIELD(flr_get_next_journal_entry_args, buffer_size, 0),
    FLR_FIELD(flr_get_next_journal_entry_args, buffer, 8),
    FLR_FIELD(flr_inject_noop_args, value0, 0),
    FLR_FIELD(flr_inject_noop_args, value1, 8),
    FLR_FIELD(flr_inject_snap_args, fs_id, 0),
    FLR_FIELD(flr_inject_snap_args, text, 8),
    FLR_FIELD(flr_inject_snap_args, value, 136),
    FLR_FIELD(flr_inject_snap_args, result, 144),
    FLR_FIELD(flr_get_last_error_args, flag, 0),
    FLR_FIELD(flr_get_last_error_args, code, 4),
    FLR_FIELD(flr_get_last_error_args, text, 8),
    FLR_FIELD(flr_inject_stub_args, fs_id, 0),
    FLR_FIELD(flr_inject_stub_args, fid, 8),
    FLR_FIELD(flr_inject_stub_args, text, 32),
    FLR_FIELD(flr_inject_unstub_args, fs_id, 0),
    FLR_FIELD(flr_inject_unstub_args, fid, 8),
    FLR_FIELD(flr_inject_twrite_args, fs_id, 0),
    FLR_FIELD(flr_inject_twrite_args, fid, 8),
    FLR_FIELD(flr_inject_twrite_args, value64, 32),
    FLR_FIELD(flr_inject_twrite_args, length, 40),
    FLR_FIELD(flr_inject_twrite_args, data, 48),
    FLR_FIELD(flr_get_fid_args, path, 0),
    FLR_FIELD(flr_get_fid_args, flag, 2048),
    FLR_FIELD(flr_get_fid_args, fid, 2056),
    FLR_FIELD(flr_open_by_fid_args, fd, 0),
    FLR_FIELD(flr_open_by_fid_args, fid, 8),
    FLR_FIELD(flr_open_by_fid_args, ino, 32),
    FLR_FIELD(flr_open_by_fid_args, mode, 40),
    FLR_FIELD(flr_open_by_fid_args, uid, 44),
    FLR_FIELD(flr_open_by_fid_args, gid, 48),
    FLR_FIELD(flr_open_by_fid_args, size, 56),
    FLR_FIELD(flr_open_by_fid_args, rdev, 64),
    FLR_FIELD(flr_open_by_fid_args, nlink, 72),
    FLR_FIELD(flr_open_by_fid_args, atime, 80),
    FLR_FIELD(flr_open_by_fid_args, mtime, 88),
    FLR_FIELD(flr_open_by_fid_args, ctime, 96),
    FLR_FIELD(flr_readlink_args, fs_id, 0),
    FLR_FIELD(flr_readlink_args, fid, 8),
    FLR_FIELD(flr_readlink_args, target, 32),
    FLR_FIELD(flr_start_detail_stat_args, fs_id, 0),
    FLR_FIELD(flr_start_detail_stat_args, fid, 8),
    FLR_FIELD(flr_stop_detail_stat_args, fs_id, 0),
    FLR_FIELD(flr_stop_detail_stat_args, fid, 8),
    FLR_FIELD(flr_stop_detail_stat_args, value64, 32),
    FLR_FIELD(flr_stop_detail_stat_args, value32, 40),
};

TEST(WireFormat, RecordFieldsStandAtTheirOffsets)
{
    for (const FieldRow& row : kFields) {
        EXPECT_EQ(row.offset, row.expected) << row.field;
    }
}

TEST(WireFormat, FileIdentifierIsTwentyFourBytesAlignedToEight)
{
    // Twenty-four bytes is the span from offset 8 to offset 32 in every record above that carries
    // a fid after its first 8-byte field.
    EXPECT_EQ(sizeof(fsf_fid), 24U);
    EXPECT_EQ(alignof(fsf_fid), 8U);
}

} // namespace
