/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Inside the vider test driver: the command handlers and the state they
 * share. Every handler runs with vider_lock held (the dispatcher takes it),
 * on a kernel copy of the caller's record; it answers 0 or a positive value
 * for success, a negative errno for a refusal, and may explain a refusal in
 * call->reason for FLR_IOC_GET_LAST_ERROR.
 */
#ifndef VIDER_H
#define VIDER_H

#include <linux/mutex.h>
#include <linux/path.h>
#include <linux/types.h>

#include "vider_protocol.h"

/* Serialises every command: the driver's whole state is small and shared. */
extern struct mutex vider_lock;

struct vider_call {
	const char *command; /* the command's name, for the last-error text */
	char reason[128];
};

__printf(2, 3) void vider_explain(struct vider_call *call, const char *format, ...);

/* vider_last_error.c */
void vider_last_error_record(const struct vider_call *call, long error);
long vider_get_last_error(void *record, struct vider_call *call);

/* vider_filesystems.c: capture state and per-file-system settings */
struct vider_fs;
struct super_block;
u64 vider_fs_id_of_sb(const struct super_block *sb);
int vider_resolve_path(const char *field, size_t width, unsigned int lookup_flags, struct path *path,
		       struct vider_call *call);
struct vider_fs *vider_fs_remember(const struct path *path);
struct vider_fs *vider_fs_by_id(u64 fs_id);
struct vfsmount *vider_fs_mount(const struct vider_fs *fs);
void vider_fs_forget_all(void);
long vider_start_fs(void *record, struct vider_call *call);
long vider_stop_fs(void *record, struct vider_call *call);
long vider_stat_fs(void *record, struct vider_call *call);
long vider_dc_enable_atime(void *record, struct vider_call *call);
long vider_add_exclusion(void *record, struct vider_call *call);
long vider_flush_dc_attrs(void *record, struct vider_call *call);

/* vider_journal.c: the journal and the five injections; vider_entry_new answers an ERR_PTR on failure */
struct vider_journal_entry *vider_entry_new(u32 kind, size_t text_length, size_t data_length,
					    struct vider_call *call);
void *vider_entry_payload(struct vider_journal_entry *entry);
u64 vider_entry_commit(struct vider_journal_entry *entry);
void vider_entry_discard(struct vider_journal_entry *entry);
void vider_journal_clear(void);
long vider_reset_seqnum(void *record, struct vider_call *call);
long vider_get_next_journal_entry(void *record, struct vider_call *call);
long vider_inject_noop(void *record, struct vider_call *call);
long vider_inject_snap(void *record, struct vider_call *call);
long vider_inject_stub(void *record, struct vider_call *call);
long vider_inject_unstub(void *record, struct vider_call *call);
long vider_inject_twrite(void *record, struct vider_call *call);

/* vider_fileid.c: files by identifier */
int vider_fid_lookup(struct vfsmount *mnt, const struct vider_fid *fid, struct path *path,
		     struct vider_call *call);
long vider_get_fid(void *record, struct vider_call *call);
long vider_open_by_fid(void *record, struct vider_call *call);
long vider_readlink(void *record, struct vider_call *call);

/* vider_detail_stat.c: detail statistics, fed by TWRITE injections */
void vider_detail_note_write(u64 fs_id, const struct vider_fid *fid, u32 length);
void vider_detail_clear(void);
long vider_start_detail_stat(void *record, struct vider_call *call);
long vider_stop_detail_stat(void *record, struct vider_call *call);

#endif /* VIDER_H */
