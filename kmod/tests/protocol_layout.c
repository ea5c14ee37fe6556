// SPDX-License-Identifier: GPL-2.0
/*
 * The C compiler's view of the module's records: the header compiled as
 * user-space C (its static asserts run here too), and each command's number
 * with the size of its record, for the C++ test to hold against the
 * library's own definitions.
 */
#include "protocol_layout.h"

#define VIDER_ROW(NAME, record) { FLR_IOC_##NAME, sizeof(struct record) }

const struct vider_c_record vider_c_records[] = {
	VIDER_ROW(RESET_SEQNUM, flr_reset_seqnum_args),
	VIDER_ROW(GET_NEXT_JOURNAL_ENTRY, flr_get_next_journal_entry_args),
	VIDER_ROW(INJECT_NOOP, flr_inject_noop_args),
	VIDER_ROW(INJECT_SNAP, flr_inject_snap_args),
	VIDER_ROW(GET_LAST_ERROR, flr_get_last_error_args),
	VIDER_ROW(INJECT_STUB, flr_inject_stub_args),
	VIDER_ROW(INJECT_UNSTUB, flr_inject_unstub_args),
	VIDER_ROW(INJECT_TWRITE, flr_inject_twrite_args),
	VIDER_ROW(STAT_FS, flr_stat_fs_args),
	VIDER_ROW(START_FS, flr_start_fs_args),
	VIDER_ROW(STOP_FS_EXT, flr_stop_fs_ext_args),
	VIDER_ROW(DC_ENABLE_ATIME, flr_dc_enable_atime_args),
	VIDER_ROW(GET_FID, flr_get_fid_args),
	VIDER_ROW(OPEN_BY_FID, flr_open_by_fid_args),
	VIDER_ROW(START_DETAIL_STAT, flr_start_detail_stat_args),
	VIDER_ROW(STOP_DETAIL_STAT, flr_stop_detail_stat_args),
	VIDER_ROW(READLINK, flr_readlink_args),
	VIDER_ROW(ADD_EXCLUSION, flr_add_exclusion_args),
	VIDER_ROW(FLUSH_DC_ATTRS, flr_flush_dc_attrs_args),
};

const size_t vider_c_record_count = sizeof(vider_c_records) / sizeof(vider_c_records[0]);
const size_t vider_c_fid_size = sizeof(struct vider_fid);
const size_t vider_c_fid_alignment = _Alignof(struct vider_fid);
