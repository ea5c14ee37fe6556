// SPDX-License-Identifier: LGPL-2.1-or-later
// The vider module's record header against the library's records: every
// command's number, every record's size and every field's offset and width
// must agree, as the C++ compiler sees the module's header and, for numbers
// and sizes, as the C compiler sees it. A drift on either side fails here,
// before anything is booted.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "FlrDriver.h"
#include "capture/CaptureRecords.h"
#include "fileid/FileIdRecords.h"
#include "journal/JournalRecords.h"
#include "protocol_layout.h"

namespace {

// One command as both sides define it: the library's name, number and record size from
// flr::FLR_<NAME> and flr::<record>, beside the module's number and size from FLR_IOC_<NAME> and
// the global <record> of the module header.
struct CommandRow {
    std::string libraryName;
    // Built by stringizing the macro's NAME, so a library entry whose name string differs from its
    // constant shows up as a mismatch.
    std::string expectedName;
    std::uint32_t libraryNumber;
    // An ioctl number, which packs the record's size among its bits.
    std::uint32_t moduleNumber;
    std::size_t librarySize;
    std::size_t moduleSize;
};

// The module's FLR_IOC_<NAME> beside the library's flr::FLR_<NAME>.
#define COMMAND_ROW(NAME, record)                                                                             \
    CommandRow{flr::FLR_##NAME.name, "FLR_" #NAME,          flr::FLR_##NAME.number, FLR_IOC_##NAME,           \
               sizeof(flr::record),  sizeof(::record)}

// Row order must match the order of vider_c_records in protocol_layout.c, because the C-compiler
// test pairs the two tables by index, not by name.
const CommandRow kCommands[] = {
    COMMAND_ROW(RESET_SEQNUM, flr_reset_seqnum_args),
    COMMAND_ROW(GET_NEXT_JOURNAL_ENTRY, flr_get_next_journal_entry_args),
    COMMAND_ROW(INJECT_NOOP, flr_inject_noop_args),
    COMMAND_ROW(INJECT_SNAP, flr_inject_snap_args),
    COMMAND_ROW(GET_LAST_ERROR, flr_get_last_error_args),
    COMMAND_ROW(INJECT_STUB, flr_inject_stub_args),
    COMMAND_ROW(INJECT_UNSTUB, flr_inject_unstub_args),
    COMMAND_ROW(INJECT_TWRITE, flr_inject_twrite_args),
    COMMAND_ROW(STAT_FS, flr_stat_fs_args),
    COMMAND_ROW(START_FS, flr_start_fs_args),
    COMMAND_ROW(STOP_FS_EXT, flr_stop_fs_ext_args),
    COMMAND_ROW(DC_ENABLE_ATIME, flr_dc_enable_atime_args),
    COMMAND_ROW(GET_FID, flr_get_fid_args),
    COMMAND_ROW(OPEN_BY_FID, flr_open_by_fid_args),
    COMMAND_ROW(START_DETAIL_STAT, flr_start_detail_stat_args),
    COMMAND_ROW(STOP_DETAIL_STAT, flr_stop_detail_stat_args),
    COMMAND_ROW(READLINK, flr_readlink_args),
    COMMAND_ROW(ADD_EXCLUSION, flr_add_exclusion_args),
    COMMAND_ROW(FLUSH_DC_ATTRS, flr_flush_dc_attrs_args),
};

TEST(KmodProtocolTest, EveryCommandHasTheLibrarysNumberAndRecordSize)
{
    // Every check is an EXPECT rather than an ASSERT, so one run reports every mismatching
    // command, each labelled by its name through SCOPED_TRACE.
    for (const CommandRow& row : kCommands) {
        SCOPED_TRACE(row.expectedName);
        EXPECT_EQ(row.libraryName, row.expectedName);
        EXPECT_EQ(row.moduleNumber, row.libraryNumber);
        EXPECT_EQ(row.moduleSize, row.librarySize);
        // _IOC_SIZE reads the size field back out of the module's number, so a number built for a
        // record of another size fails here even when the two headers agree on the size.
        EXPECT_EQ(_IOC_SIZE(row.moduleNumber), row.moduleSize) << "the number encodes the record's size";
    }
}

// protocol_layout.c fills vider_c_records with the same FLR_IOC_ numbers and sizeof values under a
// C compiler, so the header is also checked as C lays it out.
TEST(KmodProtocolTest, TheCCompilerSeesTheSameNumbersAndSizes)
{
    // ASSERT ends the test when the counts differ, because the loop below indexes kCommands by the
    // C table's count.
    ASSERT_EQ(vider_c_record_count, std::size(kCommands));
    for (std::size_t i = 0; i < vider_c_record_count; ++i) {
        SCOPED_TRACE(kCommands[i].expectedName);
        EXPECT_EQ(vider_c_records[i].number, kCommands[i].libraryNumber);
        EXPECT_EQ(vider_c_records[i].size, kCommands[i].librarySize);
    }
    // The identifier type is checked on its own because records embed it, and a change in its size
    // or alignment would shift the fields that follow it.
    EXPECT_EQ(vider_c_fid_size, sizeof(fsf_fid));
    EXPECT_EQ(vider_c_fid_alignment, alignof(fsf_fid));
}

TEST(KmodProtocolTest, TheFileIdentifierHasTheLibrarysSizeAndAlignment)
{
    // The same check, made through the C++ compiler's view of the module header.
    EXPECT_EQ(sizeof(vider_fid), sizeof(fsf_fid));
    EXPECT_EQ(alignof(vider_fid), alignof(fsf_fid));
}

// One field of one record: its offset and width in the library's type, beside those in the
// module's type of the same name.
struct FieldRow {
    const char* field;
    std::size_t libraryOffset;
    std::size_t moduleOffset;
    std::size_t libraryWidth;
    std::size_t moduleWidth;
};

// sizeof on a member named through its type is valid C++ without an object, so both widths are
// taken without an instance.
#define FIELD_ROW(record, field)                                                                              \
    FieldRow{#record "." #field, offsetof(flr::record, field), offsetof(::record, field),                      \
             sizeof(flr::record::field), sizeof(::record::field)}

// The gap fields are listed too, so explicit padding must sit where both sides put it; a field
// absent from this table is checked only through its record's total size.
const FieldRow kFields[] = {
    FIELD_ROW(flr_reset_seqnum_args, value),
    FIELD_ROW(flr_get_next_journal_entry_args, buffer_size),
    FIELD_ROW(flr_get_next_journal_entry_args, gap),
    FIELD_ROW(flr_get_next_journal_entry_args, buffer),
    FIELD_ROW(flr_inject_noop_args, value0),
    FIELD_ROW(flr_inject_noop_args, value1),
    FIELD_ROW(flr_inject_snap_args, fs_id),
    FIELD_ROW(flr_inject_snap_args, text),
    FIELD_ROW(flr_inject_snap_args, value),
    FIELD_ROW(flr_inject_snap_args, result),
    FIELD_ROW(flr_get_last_error_args, flag),
    FIELD_ROW(flr_get_last_error_args, code),
    FIELD_ROW(flr_get_last_error_args, text),
    FIELD_ROW(flr_inject_stub_args, fs_id),
    FIELD_ROW(flr_inject_stub_args, fid),
    FIELD_ROW(flr_inject_stub_args, text),
    FIELD_ROW(flr_inject_unstub_args, fs_id),
    FIELD_ROW(flr_inject_unstub_args, fid),
    FIELD_ROW(flr_inject_twrite_args, fs_id),
    FIELD_ROW(flr_inject_twrite_args, fid),
    FIELD_ROW(flr_inject_twrite_args, value64),
    FIELD_ROW(flr_inject_twrite_args, length),
    FIELD_ROW(flr_inject_twrite_args, gap),
    FIELD_ROW(flr_inject_twrite_args, data),
    FIELD_ROW(flr_stat_fs_args, path),
    FIELD_ROW(flr_stat_fs_args, fs_id),
    FIELD_ROW(flr_stat_fs_args, state),
    FIELD_ROW(flr_stat_fs_args, gap),
    FIELD_ROW(flr_start_fs_args, path),
    FIELD_ROW(flr_start_fs_args, options),
    FIELD_ROW(flr_stop_fs_ext_args, path),
    FIELD_ROW(flr_stop_fs_ext_args, options),
    FIELD_ROW(flr_stop_fs_ext_args, gap),
    FIELD_ROW(flr_stop_fs_ext_args, fs_id),
    FIELD_ROW(flr_dc_enable_atime_args, path),
    FIELD_ROW(flr_dc_enable_atime_args, enable),
    FIELD_ROW(flr_get_fid_args, path),
    FIELD_ROW(flr_get_fid_args, flag),
    FIELD_ROW(flr_get_fid_args, gap),
    FIELD_ROW(flr_get_fid_args, fid),
    FIELD_ROW(flr_open_by_fid_args, fd),
    FIELD_ROW(flr_open_by_fid_args, gap0),
    FIELD_ROW(flr_open_by_fid_args, fid),
    FIELD_ROW(flr_open_by_fid_args, ino),
    FIELD_ROW(flr_open_by_fid_args, mode),
    FIELD_ROW(flr_open_by_fid_args, uid),
    FIELD_ROW(flr_open_by_fid_args, gid),
    FIELD_ROW(flr_open_by_fid_args, gap1),
    FIELD_ROW(flr_open_by_fid_args, size),
    FIELD_ROW(flr_open_by_fid_args, rdev),
    FIELD_ROW(flr_open_by_fid_args, nlink),
    FIELD_ROW(flr_open_by_fid_args, gap2),
    FIELD_ROW(flr_open_by_fid_args, atime),
    FIELD_ROW(flr_open_by_fid_args, mtime),
    FIELD_ROW(flr_open_by_fid_args, ctime),
    FIELD_ROW(flr_start_detail_stat_args, fs_id),
    FIELD_ROW(flr_start_detail_stat_args, fid),
    FIELD_ROW(flr_stop_detail_stat_args, fs_id),
    FIELD_ROW(flr_stop_detail_stat_args, fid),
    FIELD_ROW(flr_stop_detail_stat_args, value64),
    FIELD_ROW(flr_stop_detail_stat_args, value32),
    FIELD_ROW(flr_stop_detail_stat_args, gap),
    FIELD_ROW(flr_readlink_args, fs_id),
    FIELD_ROW(flr_readlink_args, fid),
    FIELD_ROW(flr_readlink_args, target),
    FIELD_ROW(flr_add_exclusion_args, path),
    FIELD_ROW(flr_add_exclusion_args, kind),
    FIELD_ROW(flr_flush_dc_attrs_args, path),
    FIELD_ROW(flr_flush_dc_attrs_args, result),
};

TEST(KmodProtocolTest, EveryFieldLiesWhereTheLibraryPutsIt)
{
    for (const FieldRow& row : kFields) {
        SCOPED_TRACE(row.field);
        // Offset and width are compared separately, so a moved field and a widened field fail
        // different checks.
        EXPECT_EQ(row.moduleOffset, row.libraryOffset);
        EXPECT_EQ(row.moduleWidth, row.libraryWidth);
    }
}

} // namespace
