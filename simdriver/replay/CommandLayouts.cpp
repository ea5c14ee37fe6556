// SPDX-License-Identifier: LGPL-2.1-or-later
#include "CommandLayouts.h"

#include <cstdio>
#include <cstring>

#include <vider_protocol.h>

namespace vidersim::replay {
namespace {

// Short aliases keep each table row readable. Gap (Unused) marks padding members and members with
// no input or output meaning.
constexpr FieldRole In = FieldRole::Input;
constexpr FieldRole Out = FieldRole::Output;
constexpr FieldRole Addr = FieldRole::Address;
constexpr FieldRole Gap = FieldRole::Unused;

// Takes the display name, offset and size from the protocol struct itself, so a table row follows
// vider_protocol.h when a member moves or grows. #member turns the member into its display name,
// for example buffer_size.
#define VIDER_FIELD(type, member, role, text) \
    Field { #member, offsetof(type, member), sizeof(type::member), role, text }

// The table is built on the first call as a function-local static, whose initialisation C++ makes
// thread-safe. It lives until exit, so the pointers findLayout hands out never dangle. Rows list
// their fields in struct order.
const std::vector<CommandLayout>& layouts()
{
    // Fields flagged true are NUL-terminated texts, the ones name replacement rewrites and
    // fieldValue quotes. OPEN_BY_FID's fd is an Address because descriptors differ per run. Its
    // "attributes" field spans from ino to the struct's end, so every byte after ino counts as one
    // output, shown in hex unless it is 1, 4 or 8 bytes long.
    static const std::vector<CommandLayout> all = {
        {FLR_IOC_RESET_SEQNUM, "FLR_RESET_SEQNUM", {VIDER_FIELD(flr_reset_seqnum_args, value, Gap, false)}},
        {FLR_IOC_GET_NEXT_JOURNAL_ENTRY,
         "FLR_GET_NEXT_JOURNAL_ENTRY",
         {VIDER_FIELD(flr_get_next_journal_entry_args, buffer_size, In, false),
          VIDER_FIELD(flr_get_next_journal_entry_args, gap, Gap, false),
          VIDER_FIELD(flr_get_next_journal_entry_args, buffer, Addr, false)}},
        {FLR_IOC_INJECT_NOOP,
         "FLR_INJECT_NOOP",
         {VIDER_FIELD(flr_inject_noop_args, value0, Out, false),
          VIDER_FIELD(flr_inject_noop_args, value1, Out, false)}},
        {FLR_IOC_INJECT_SNAP,
         "FLR_INJECT_SNAP",
         {VIDER_FIELD(flr_inject_snap_args, fs_id, In, false), VIDER_FIELD(flr_inject_snap_args, text, In, true),
          VIDER_FIELD(flr_inject_snap_args, value, In, false),
          VIDER_FIELD(flr_inject_snap_args, result, Out, false)}},
        {FLR_IOC_GET_LAST_ERROR,
         "FLR_GET_LAST_ERROR",
         {VIDER_FIELD(flr_get_last_error_args, flag, Out, false),
          VIDER_FIELD(flr_get_last_error_args, code, Out, false),
          VIDER_FIELD(flr_get_last_error_args, text, Out, true)}},
        {FLR_IOC_INJECT_STUB,
         "FLR_INJECT_STUB",
         {VIDER_FIELD(flr_inject_stub_args, fs_id, In, false), VIDER_FIELD(flr_inject_stub_args, fid, In, false),
          VIDER_FIELD(flr_inject_stub_args, text, In, true)}},
        {FLR_IOC_INJECT_UNSTUB,
         "FLR_INJECT_UNSTUB",
         {VIDER_FIELD(flr_inject_unstub_args, fs_id, In, false),
          VIDER_FIELD(flr_inject_unstub_args, fid, In, false)}},
        {FLR_IOC_INJECT_TWRITE,
         "FLR_INJECT_TWRITE",
         {VIDER_FIELD(flr_inject_twrite_args, fs_id, In, false), VIDER_FIELD(flr_inject_twrite_args, fid, In, false),
          VIDER_FIELD(flr_inject_twrite_args, value64, In, false),
          VIDER_FIELD(flr_inject_twrite_args, length, In, false),
          VIDER_FIELD(flr_inject_twrite_args, gap, Gap, false),
          VIDER_FIELD(flr_inject_twrite_args, data, Addr, false)}},
        {FLR_IOC_STAT_FS,
         "FLR_STAT_FS",
         {VIDER_FIELD(flr_stat_fs_args, path, In, true), VIDER_FIELD(flr_stat_fs_args, fs_id, In, false),
          VIDER_FIELD(flr_stat_fs_args, state, Out, false), VIDER_FIELD(flr_stat_fs_args, gap, Gap, false)}},
        {FLR_IOC_START_FS,
         "FLR_START_FS",
         {VIDER_FIELD(flr_start_fs_args, path, In, true), VIDER_FIELD(flr_start_fs_args, options, In, false)}},
        {FLR_IOC_STOP_FS_EXT,
         "FLR_STOP_FS_EXT",
         {VIDER_FIELD(flr_stop_fs_ext_args, path, In, true), VIDER_FIELD(flr_stop_fs_ext_args, options, In, false),
          VIDER_FIELD(flr_stop_fs_ext_args, gap, Gap, false), VIDER_FIELD(flr_stop_fs_ext_args, fs_id, In, false)}},
        {FLR_IOC_DC_ENABLE_ATIME,
         "FLR_DC_ENABLE_ATIME",
         {VIDER_FIELD(flr_dc_enable_atime_args, path, In, true),
          VIDER_FIELD(flr_dc_enable_atime_args, enable, In, false)}},
        {FLR_IOC_GET_FID,
         "FLR_GET_FID",
         {VIDER_FIELD(flr_get_fid_args, path, In, true), VIDER_FIELD(flr_get_fid_args, flag, In, false),
          VIDER_FIELD(flr_get_fid_args, gap, Gap, false), VIDER_FIELD(flr_get_fid_args, fid, Out, false)}},
        {FLR_IOC_OPEN_BY_FID,
         "FLR_OPEN_BY_FID",
         {VIDER_FIELD(flr_open_by_fid_args, fd, Addr, false), VIDER_FIELD(flr_open_by_fid_args, gap0, Gap, false),
          VIDER_FIELD(flr_open_by_fid_args, fid, In, false),
          Field{"attributes", offsetof(flr_open_by_fid_args, ino),
                sizeof(flr_open_by_fid_args) - offsetof(flr_open_by_fid_args, ino), Out, false}}},
        {FLR_IOC_START_DETAIL_STAT,
         "FLR_START_DETAIL_STAT",
         {VIDER_FIELD(flr_start_detail_stat_args, fs_id, In, false),
          VIDER_FIELD(flr_start_detail_stat_args, fid, In, false)}},
        {FLR_IOC_STOP_DETAIL_STAT,
         "FLR_STOP_DETAIL_STAT",
         {VIDER_FIELD(flr_stop_detail_stat_args, fs_id, In, false),
          VIDER_FIELD(flr_stop_detail_stat_args, fid, In, false),
          VIDER_FIELD(flr_stop_detail_stat_args, value64, Out, false),
          VIDER_FIELD(flr_stop_detail_stat_args, value32, Out, false),
          VIDER_FIELD(flr_stop_detail_stat_args, gap, Gap, false)}},
        {FLR_IOC_READLINK,
         "FLR_READLINK",
         {VIDER_FIELD(flr_readlink_args, fs_id, In, false), VIDER_FIELD(flr_readlink_args, fid, In, false),
          VIDER_FIELD(flr_readlink_args, target, Out, true)}},
        {FLR_IOC_ADD_EXCLUSION,
         "FLR_ADD_EXCLUSION",
         {VIDER_FIELD(flr_add_exclusion_args, path, In, true), VIDER_FIELD(flr_add_exclusion_args, kind, In, false)}},
        {FLR_IOC_FLUSH_DC_ATTRS,
         "FLR_FLUSH_DC_ATTRS",
         {VIDER_FIELD(flr_flush_dc_attrs_args, path, In, true),
          VIDER_FIELD(flr_flush_dc_attrs_args, result, Out, false)}},
    };
    return all;
}

#undef VIDER_FIELD

} // namespace

// Linear scan of the small table, where the first row with this request number wins. nullptr means
// the command is unknown: journal-only replay answers ENOTTY, fieldsText shows hex, and name
// replacement leaves the record alone.
const CommandLayout* findLayout(std::uint32_t number)
{
    for (const CommandLayout& layout : layouts()) {
        if (layout.number == number) {
            return &layout;
        }
    }
    return nullptr;
}

// Matches the name exactly as the table spells it, for example "FLR_GET_FID". Case matters, and
// any name not in the table gives nullptr.
const CommandLayout* findLayout(const std::string& name)
{
    for (const CommandLayout& layout : layouts()) {
        if (name == layout.name) {
            return &layout;
        }
    }
    return nullptr;
}

std::string commandText(std::uint32_t number)
{
    if (const CommandLayout* layout = findLayout(number)) {
        return layout->name;
    }
    // 32 bytes hold the longest result: "ioctl 0x" plus eight hex digits and the NUL, 17 bytes in
    // all. For example, 0x1234 becomes "ioctl 0x00001234".
    char text[32];
    std::snprintf(text, sizeof text, "ioctl 0x%08x", number);
    return text;
}

std::string errnoText(int error)
{
    // strerrorname_np is the GNU C library's lookup of an errno's symbolic name. It returns null
    // for numbers it does not know, and those are printed in decimal instead.
    if (const char* name = strerrorname_np(error); name != nullptr) {
        return name;
    }
    return std::to_string(error);
}

} // namespace vidersim::replay
