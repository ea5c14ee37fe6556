// SPDX-License-Identifier: GPL-2.0
/*
 * Detail statistics for one file: between FLR_IOC_START_DETAIL_STAT and
 * FLR_IOC_STOP_DETAIL_STAT the driver counts the TWRITE injections for that
 * file and their bytes, and hands both back at the stop.
 */
#include <linux/err.h>
#include <linux/kernel.h>
#include <linux/list.h>
#include <linux/path.h>
#include <linux/slab.h>
#include <linux/string.h>

#include "vider.h"

// One running statistic, keyed by file system id and identifier; it stays on vider_details from
// its start until its stop or vider_detail_clear.
struct vider_detail {
	struct list_head link;
	u64 fs_id;
	struct vider_fid fid;
	// bytes is never capped, while writes stops at U32_MAX instead of wrapping.
	u64 bytes;
	u32 writes;
};

static LIST_HEAD(vider_details);

// A linear search that compares identifiers with memcmp, so two identifiers match only when every
// byte agrees.
static struct vider_detail *vider_detail_find(u64 fs_id, const struct vider_fid *fid)
{
	struct vider_detail *detail;

	list_for_each_entry(detail, &vider_details, link) {
		if (detail->fs_id == fs_id && !memcmp(&detail->fid, fid, sizeof(*fid)))
			return detail;
	}
	return NULL;
}

// Called for each TWRITE injection; a write to a file with no running statistic is ignored.
void vider_detail_note_write(u64 fs_id, const struct vider_fid *fid, u32 length)
{
	struct vider_detail *detail = vider_detail_find(fs_id, fid);

	if (!detail)
		return;
	detail->bytes += length;
	if (detail->writes < U32_MAX)
		detail->writes++;
}

void vider_detail_clear(void)
{
	struct vider_detail *detail, *next;

	list_for_each_entry_safe(detail, next, &vider_details, link) {
		list_del(&detail->link);
		kfree(detail);
	}
}

/* Statistics start only for a file that exists, and only once at a time. */
long vider_start_detail_stat(void *record, struct vider_call *call)
{
	struct flr_start_detail_stat_args *args = record;
	struct vider_detail *detail;
	struct vider_fs *fs;
	struct path path;
	int error;

	fs = vider_fs_by_id(args->fs_id);
	if (!fs) {
		vider_explain(call, "no file system %llu is known", args->fs_id);
		return -ENOENT;
	}
	// The lookup only proves that the file exists on that file system (otherwise EXDEV or ESTALE),
	// so the path is dropped at once.
	error = vider_fid_lookup(vider_fs_mount(fs), &args->fid, &path, call);
	if (error)
		return error;
	path_put(&path);

	// This check comes after the lookup, so a repeated start for a file that is gone reports the
	// lookup's error, not EBUSY.
	if (vider_detail_find(args->fs_id, &args->fid)) {
		vider_explain(call, "statistics for the file are already running");
		return -EBUSY;
	}
	detail = kzalloc(sizeof(*detail), GFP_KERNEL);
	if (!detail)
		return -ENOMEM;
	detail->fs_id = args->fs_id;
	detail->fid = args->fid;
	list_add_tail(&detail->link, &vider_details);
	return 0;
}

long vider_stop_detail_stat(void *record, struct vider_call *call)
{
	struct flr_stop_detail_stat_args *args = record;
	// Stop consults only the list, not the file, so it still answers after the file is gone.
	struct vider_detail *detail = vider_detail_find(args->fs_id, &args->fid);

	if (!detail) {
		vider_explain(call, "statistics were not started for the file");
		return -EINVAL;
	}
	args->value64 = detail->bytes;
	// value32 is clamped to S32_MAX, so 3000000000 writes come back as 2147483647.
	args->value32 = min_t(u32, detail->writes, S32_MAX);
	// Removing the entry makes a second stop fail with EINVAL, and a new start counts from zero.
	list_del(&detail->link);
	kfree(detail);
	return 0;
}
