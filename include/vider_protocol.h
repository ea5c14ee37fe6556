/* SPDX-License-Identifier: GPL-2.0 WITH Linux-syscall-note */
/*
 * What the drivers behind /dev/vider and their callers agree on: the request
 * records and command numbers, the driver's file identifier, and the layout
 * of a journal entry as FLR_IOC_GET_NEXT_JOURNAL_ENTRY delivers it.
 *
 * Installed beside FlrDriver.h so that callers can decode journal entries.
 * Compiles as kernel C, as user-space C and as C++, so that the kernel test
 * module, the simulated driver, the host test comparing it with the library
 * and the integration tests all read the one definition.
 *
 * Host byte order and the natural alignment of the 64-bit platform; every
 * alignment gap is a named field, so a record zeroed whole has no byte of
 * unspecified content. Only 64-bit callers are served: the driver has no
 * compat_ioctl, and a 32-bit caller gets ENOTTY.
 */
#ifndef VIDER_PROTOCOL_H
#define VIDER_PROTOCOL_H

#include <linux/ioctl.h>
#include <linux/types.h>

#ifdef __KERNEL__
#include <linux/stddef.h>
#elif defined(__cplusplus)
#include <cstddef>
#else
#include <stddef.h>
#endif

#ifdef __cplusplus
#define VIDER_LAYOUT(condition) static_assert(condition, #condition)
#else
#define VIDER_LAYOUT(condition) _Static_assert(condition, #condition)
#endif

#define VIDER_DEVICE_NAME "vider"
#define VIDER_IOCTL_TYPE 'F'

#define VIDER_PATH_SIZE 2048
#define VIDER_SNAP_TEXT_SIZE 128
#define VIDER_STUB_TEXT_SIZE 256
#define VIDER_LAST_ERROR_TEXT_SIZE 512
#define VIDER_LINK_TARGET_SIZE 2048

/*
 * The driver's refusal for a file system whose I/O path it cannot enter:
 * pseudo file systems such as proc and sysfs. Not a system errno value.
 */
#define VIDER_ERR_CANNOT_CAPTURE 201

/*
 * File identifier (the library's opaque 24-byte fsf_fid): the file system's
 * device number, in the encoding stat() reports as st_dev, and the file
 * system's own export handle for the file, the one open_by_handle_at() uses.
 * On tmpfs and most disk file systems that handle is the inode number and
 * its generation, so an inode number reused after a deletion does not name
 * the new file. Handles longer than three words are not supported.
 */
#define VIDER_FID_HANDLE_WORDS 3

struct vider_fid {
	__u64 dev;
	__u8 handle_type;
	__u8 handle_words;
	__u16 reserved; /* always 0 in identifiers the driver hands out */
	__u32 handle[VIDER_FID_HANDLE_WORDS];
};
VIDER_LAYOUT(sizeof(struct vider_fid) == 24);

/*
 * File-system identifiers (`fs_id`) are the device number of the file
 * system's super block, as stat() reports it in st_dev.
 */

struct flr_reset_seqnum_args {
	__u32 value; /* not read: the next entry is numbered 1 again */
};

struct flr_get_next_journal_entry_args {
	__s32 buffer_size;
	__u32 gap;
	__u64 buffer; /* user address of the caller's buffer */
};

struct flr_inject_noop_args {
	__u64 value0; /* out: sequence number of the injected entry */
	__u64 value1; /* out: entries pending after it was queued */
};

struct flr_inject_snap_args {
	__u64 fs_id;
	char text[VIDER_SNAP_TEXT_SIZE];
	__s64 value;
	__u64 result; /* out: sequence number of the injected entry */
};

struct flr_get_last_error_args {
	__s32 flag; /* 1 once a command was refused */
	__s32 code; /* errno of the last refusal */
	char text[VIDER_LAST_ERROR_TEXT_SIZE];
};

struct flr_inject_stub_args {
	__u64 fs_id;
	struct vider_fid fid;
	char text[VIDER_STUB_TEXT_SIZE];
};

struct flr_inject_unstub_args {
	__u64 fs_id;
	struct vider_fid fid;
};

struct flr_inject_twrite_args {
	__u64 fs_id;
	struct vider_fid fid;
	__u64 value64;
	__s32 length;
	__u32 gap;
	__u64 data; /* user address of `length` bytes, copied into the entry */
};

struct flr_stat_fs_args {
	char path[VIDER_PATH_SIZE]; /* empty: the file system is named by fs_id */
	__u64 fs_id;
	__s32 state; /* out: 1 while captured, 0 otherwise */
	__u32 gap;
};

struct flr_start_fs_args {
	char path[VIDER_PATH_SIZE];
	__s32 options;
};

struct flr_stop_fs_ext_args {
	char path[VIDER_PATH_SIZE]; /* empty: the file system is named by fs_id */
	__s32 options;
	__u32 gap;
	__u64 fs_id;
};

struct flr_dc_enable_atime_args {
	char path[VIDER_PATH_SIZE];
	__s32 enable; /* 0 or 1 */
};

struct flr_get_fid_args {
	char path[VIDER_PATH_SIZE];
	__u8 flag; /* 1: follow a final symbolic link, 0: identify the link itself */
	__u8 gap[7];
	struct vider_fid fid; /* out */
};

struct flr_open_by_fid_args {
	__s32 fd; /* an open descriptor on the identified file's file system */
	__u32 gap0;
	struct vider_fid fid;
	__u64 ino; /* out, from here to ctime: the identified file's attributes */
	__s32 mode;
	__s32 uid;
	__s32 gid;
	__u32 gap1;
	__s64 size;
	__u64 rdev;
	__s32 nlink;
	__u32 gap2;
	__s64 atime;
	__s64 mtime;
	__s64 ctime;
};

struct flr_start_detail_stat_args {
	__u64 fs_id;
	struct vider_fid fid;
};

struct flr_stop_detail_stat_args {
	__u64 fs_id;
	struct vider_fid fid;
	__u64 value64; /* out: bytes of TWRITE data injected for the file since the start */
	__s32 value32; /* out: TWRITE injections for the file since the start */
	__u32 gap;
};

struct flr_readlink_args {
	__u64 fs_id;
	struct vider_fid fid;
	char target[VIDER_LINK_TARGET_SIZE]; /* out: the link text, NUL-terminated */
};

struct flr_add_exclusion_args {
	char path[VIDER_PATH_SIZE];
	__u32 kind; /* 2, the one kind of exclusion there is */
};

struct flr_flush_dc_attrs_args {
	char path[VIDER_PATH_SIZE];
	__u64 result; /* out: the file system's settings, see VIDER_SETTINGS_* */
};

#define VIDER_EXCLUSION_KIND 2

/* What FLR_IOC_FLUSH_DC_ATTRS reports in `result`. */
#define VIDER_SETTINGS_ATIME 0x1ULL /* access-time recording is on */
#define VIDER_SETTINGS_EXCLUSIONS_SHIFT 32 /* exclusions added, in bits 32-63 */

#define FLR_IOC_RESET_SEQNUM _IOW(VIDER_IOCTL_TYPE, 3, struct flr_reset_seqnum_args)
#define FLR_IOC_GET_NEXT_JOURNAL_ENTRY _IOWR(VIDER_IOCTL_TYPE, 4, struct flr_get_next_journal_entry_args)
#define FLR_IOC_INJECT_NOOP _IOR(VIDER_IOCTL_TYPE, 5, struct flr_inject_noop_args)
#define FLR_IOC_INJECT_SNAP _IOWR(VIDER_IOCTL_TYPE, 6, struct flr_inject_snap_args)
#define FLR_IOC_GET_LAST_ERROR _IOR(VIDER_IOCTL_TYPE, 7, struct flr_get_last_error_args)
#define FLR_IOC_INJECT_STUB _IOW(VIDER_IOCTL_TYPE, 8, struct flr_inject_stub_args)
#define FLR_IOC_INJECT_UNSTUB _IOW(VIDER_IOCTL_TYPE, 9, struct flr_inject_unstub_args)
#define FLR_IOC_INJECT_TWRITE _IOW(VIDER_IOCTL_TYPE, 10, struct flr_inject_twrite_args)
#define FLR_IOC_STAT_FS _IOWR(VIDER_IOCTL_TYPE, 11, struct flr_stat_fs_args)
#define FLR_IOC_START_FS _IOW(VIDER_IOCTL_TYPE, 12, struct flr_start_fs_args)
#define FLR_IOC_STOP_FS_EXT _IOW(VIDER_IOCTL_TYPE, 13, struct flr_stop_fs_ext_args)
#define FLR_IOC_DC_ENABLE_ATIME _IOW(VIDER_IOCTL_TYPE, 16, struct flr_dc_enable_atime_args)
#define FLR_IOC_GET_FID _IOWR(VIDER_IOCTL_TYPE, 17, struct flr_get_fid_args)
#define FLR_IOC_OPEN_BY_FID _IOWR(VIDER_IOCTL_TYPE, 18, struct flr_open_by_fid_args)
#define FLR_IOC_START_DETAIL_STAT _IOW(VIDER_IOCTL_TYPE, 19, struct flr_start_detail_stat_args)
#define FLR_IOC_STOP_DETAIL_STAT _IOWR(VIDER_IOCTL_TYPE, 20, struct flr_stop_detail_stat_args)
#define FLR_IOC_READLINK _IOWR(VIDER_IOCTL_TYPE, 21, struct flr_readlink_args)
#define FLR_IOC_ADD_EXCLUSION _IOW(VIDER_IOCTL_TYPE, 22, struct flr_add_exclusion_args)
#define FLR_IOC_FLUSH_DC_ATTRS _IOWR(VIDER_IOCTL_TYPE, 24, struct flr_flush_dc_attrs_args)

/*
 * A journal entry as delivered into the caller's buffer: this fixed header,
 * then `text_length` bytes of text (no terminating NUL), then `data_length`
 * bytes of data. `length` is the whole entry; a buffer smaller than that is
 * answered with E2BIG and the entry stays pending.
 */
struct vider_journal_entry {
	__u64 sequence; /* 1 for the first entry after loading or a reset */
	__u32 kind; /* VIDER_ENTRY_* */
	__u32 length;
	__u64 fs_id;
	struct vider_fid fid; /* zero for kinds that name no file */
	__u64 value; /* capture options, SNAP value or TWRITE value64 */
	__u32 text_length;
	__u32 data_length;
};

#define VIDER_ENTRY_CAPTURE_START 1 /* fs_id, value: options, text: the path as given */
#define VIDER_ENTRY_CAPTURE_STOP 2 /* fs_id, value: options, text: the path as given (may be empty) */
#define VIDER_ENTRY_NOOP 3
#define VIDER_ENTRY_SNAP 4 /* fs_id, value, text */
#define VIDER_ENTRY_STUB 5 /* fs_id, fid, text */
#define VIDER_ENTRY_UNSTUB 6 /* fs_id, fid */
#define VIDER_ENTRY_TWRITE 7 /* fs_id, fid, value: value64, data: the caller's block */

/*
 * Changes captured on a file system (the simulated driver journals them; the
 * kernel test module captures nothing). Each names the file system in
 * `fs_id` and the changed file in `fid` (the identifier FLR_IOC_GET_FID
 * gives for it; zero when the file could not be identified, as for a file
 * already gone when its change was read); `text` holds the name within its
 * directory (for a rename the old name followed directly by the new one) and
 * `data` one struct vider_change.
 */
#define VIDER_ENTRY_CREATE 8 /* a file or directory was created */
#define VIDER_ENTRY_WRITE 9 /* a file opened for writing was closed */
#define VIDER_ENTRY_ATTRIB 10 /* attributes (mode, owner, times, links) changed */
#define VIDER_ENTRY_RENAME 11 /* renamed: old name and new name in `text` */
#define VIDER_ENTRY_DELETE 12 /* a name was removed */
#define VIDER_ENTRY_ACCESS 13 /* read, while access-time recording is on */
/*
 * Changes were lost: `value` counts those known lost (0 when the count is not
 * known, as after a notification queue overflow), `text` says why
 * ("notification queue overflow" or "journal full"), `fs_id` names the file
 * system when one is concerned.
 */
#define VIDER_ENTRY_OVERFLOW 14

#define VIDER_OVERFLOW_QUEUE_TEXT "notification queue overflow"
#define VIDER_OVERFLOW_JOURNAL_TEXT "journal full"

/* The data of a file-change entry. */
struct vider_change {
	struct vider_fid parent; /* directory holding the (old) name */
	struct vider_fid new_parent; /* RENAME: directory now holding the file; zero otherwise */
	__u32 name_length; /* bytes of `text` that are the (old) name; the rest is the new name */
	__u32 flags; /* VIDER_CHANGE_* */
};

#define VIDER_CHANGE_DIRECTORY 0x1 /* the file is a directory */

/* Largest TWRITE data block the driver copies into one entry. */
#define VIDER_TWRITE_MAX_LENGTH (1 << 20)

/* Layouts checked here so that every compiler that reads them agrees. */
VIDER_LAYOUT(sizeof(struct flr_reset_seqnum_args) == 4);
VIDER_LAYOUT(sizeof(struct flr_get_next_journal_entry_args) == 16);
VIDER_LAYOUT(offsetof(struct flr_get_next_journal_entry_args, buffer) == 8);
VIDER_LAYOUT(sizeof(struct flr_inject_noop_args) == 16);
VIDER_LAYOUT(sizeof(struct flr_inject_snap_args) == 152);
VIDER_LAYOUT(offsetof(struct flr_inject_snap_args, value) == 136);
VIDER_LAYOUT(offsetof(struct flr_inject_snap_args, result) == 144);
VIDER_LAYOUT(sizeof(struct flr_get_last_error_args) == 520);
VIDER_LAYOUT(offsetof(struct flr_get_last_error_args, text) == 8);
VIDER_LAYOUT(sizeof(struct flr_inject_stub_args) == 288);
VIDER_LAYOUT(offsetof(struct flr_inject_stub_args, text) == 32);
VIDER_LAYOUT(sizeof(struct flr_inject_unstub_args) == 32);
VIDER_LAYOUT(sizeof(struct flr_inject_twrite_args) == 56);
VIDER_LAYOUT(offsetof(struct flr_inject_twrite_args, length) == 40);
VIDER_LAYOUT(offsetof(struct flr_inject_twrite_args, data) == 48);
VIDER_LAYOUT(sizeof(struct flr_stat_fs_args) == 2064);
VIDER_LAYOUT(offsetof(struct flr_stat_fs_args, state) == 2056);
VIDER_LAYOUT(sizeof(struct flr_start_fs_args) == 2052);
VIDER_LAYOUT(sizeof(struct flr_stop_fs_ext_args) == 2064);
VIDER_LAYOUT(offsetof(struct flr_stop_fs_ext_args, fs_id) == 2056);
VIDER_LAYOUT(sizeof(struct flr_dc_enable_atime_args) == 2052);
VIDER_LAYOUT(sizeof(struct flr_get_fid_args) == 2080);
VIDER_LAYOUT(offsetof(struct flr_get_fid_args, fid) == 2056);
VIDER_LAYOUT(sizeof(struct flr_open_by_fid_args) == 104);
VIDER_LAYOUT(offsetof(struct flr_open_by_fid_args, fid) == 8);
VIDER_LAYOUT(offsetof(struct flr_open_by_fid_args, size) == 56);
VIDER_LAYOUT(offsetof(struct flr_open_by_fid_args, nlink) == 72);
VIDER_LAYOUT(offsetof(struct flr_open_by_fid_args, ctime) == 96);
VIDER_LAYOUT(sizeof(struct flr_start_detail_stat_args) == 32);
VIDER_LAYOUT(sizeof(struct flr_stop_detail_stat_args) == 48);
VIDER_LAYOUT(offsetof(struct flr_stop_detail_stat_args, value32) == 40);
VIDER_LAYOUT(sizeof(struct flr_readlink_args) == 2080);
VIDER_LAYOUT(offsetof(struct flr_readlink_args, target) == 32);
VIDER_LAYOUT(sizeof(struct flr_add_exclusion_args) == 2052);
VIDER_LAYOUT(sizeof(struct flr_flush_dc_attrs_args) == 2056);
VIDER_LAYOUT(sizeof(struct vider_journal_entry) == 64);
VIDER_LAYOUT(offsetof(struct vider_journal_entry, fid) == 24);
VIDER_LAYOUT(offsetof(struct vider_journal_entry, value) == 48);
VIDER_LAYOUT(sizeof(struct vider_change) == 56);
VIDER_LAYOUT(offsetof(struct vider_change, name_length) == 48);

#undef VIDER_LAYOUT

#endif /* VIDER_PROTOCOL_H */
