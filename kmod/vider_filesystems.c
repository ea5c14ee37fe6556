// SPDX-License-Identifier: GPL-2.0
/*
 * File systems the driver knows: capture state and the per-file-system
 * settings (access-time recording, exclusions).
 *
 * A file system becomes known when a command names it by path. Its record
 * holds a reference on the mount it was reached through, so that commands
 * that name it by identifier only (stop and status by identifier, READLINK)
 * can reach its super block later; the reference is dropped when the module
 * is unloaded, and until then the file system cannot be unmounted. For a
 * test driver that is the simple and safe choice: nothing it looks up can
 * disappear under it.
 */
#include <linux/err.h>
#include <linux/fs.h>
#include <linux/kdev_t.h>
#include <linux/list.h>
#include <linux/magic.h>
#include <linux/mount.h>
#include <linux/namei.h>
#include <linux/slab.h>
#include <linux/string.h>

#include "vider.h"

struct vider_fs {
	struct list_head link;
	u64 fs_id;
	struct path root;
	bool capturing;
	s32 options;
	bool atime;
	u32 exclusions;
};

static LIST_HEAD(vider_filesystems);

/* The encoding stat() reports as st_dev, so callers can find their ids. */
u64 vider_fs_id_of_sb(const struct super_block *sb)
{
	return new_encode_dev(sb->s_dev);
}

/*
 * File systems that are views of kernel state rather than storage: there is
 * no I/O path to place a journal in.
 */
static bool vider_fs_is_pseudo(const struct super_block *sb)
{
	switch (sb->s_magic) {
	case PROC_SUPER_MAGIC:
	case SYSFS_MAGIC:
	case DEBUGFS_MAGIC:
	case TRACEFS_MAGIC:
	case SECURITYFS_MAGIC:
	case SELINUX_MAGIC:
	case CGROUP_SUPER_MAGIC:
	case CGROUP2_SUPER_MAGIC:
	case DEVPTS_SUPER_MAGIC:
	case BPF_FS_MAGIC:
	case PSTOREFS_MAGIC:
	case EFIVARFS_MAGIC:
	case NSFS_MAGIC:
	case BINFMTFS_MAGIC:
		return true;
	default:
		return false;
	}
}

/*
 * Resolves a path field of a record. The field must hold its terminating
 * NUL: the driver never reads past a field, whatever the caller sent.
 */
int vider_resolve_path(const char *field, size_t width, unsigned int lookup_flags, struct path *path,
		       struct vider_call *call)
{
	int error;

	if (strnlen(field, width) == width) {
		vider_explain(call, "the path field is not NUL-terminated");
		return -ENAMETOOLONG;
	}
	if (!field[0]) {
		vider_explain(call, "the path is empty");
		return -ENOENT;
	}
	error = kern_path(field, lookup_flags, path);
	if (error)
		vider_explain(call, "cannot resolve %s", field);
	return error;
}

struct vider_fs *vider_fs_by_id(u64 fs_id)
{
	struct vider_fs *fs;

	list_for_each_entry(fs, &vider_filesystems, link) {
		if (fs->fs_id == fs_id)
			return fs;
	}
	return NULL;
}

/* The record of the file system that `path` lies in; NULL without memory. */
struct vider_fs *vider_fs_remember(const struct path *path)
{
	u64 fs_id = vider_fs_id_of_sb(path->mnt->mnt_sb);
	struct vider_fs *fs = vider_fs_by_id(fs_id);

	if (fs)
		return fs;
	fs = kzalloc(sizeof(*fs), GFP_KERNEL);
	if (!fs)
		return NULL;
	fs->fs_id = fs_id;
	fs->root.mnt = path->mnt;
	fs->root.dentry = path->mnt->mnt_root;
	path_get(&fs->root);
	list_add_tail(&fs->link, &vider_filesystems);
	return fs;
}

struct vfsmount *vider_fs_mount(const struct vider_fs *fs)
{
	return fs->root.mnt;
}

void vider_fs_forget_all(void)
{
	struct vider_fs *fs, *next;

	list_for_each_entry_safe(fs, next, &vider_filesystems, link) {
		list_del(&fs->link);
		path_put(&fs->root);
		kfree(fs);
	}
}

/*
 * The file system that a path field names, made known if `remember`; NULL
 * when it is not known and not to be remembered, an ERR_PTR on failure.
 */
static struct vider_fs *vider_fs_of_path_field(const char *field, bool remember, struct vider_call *call)
{
	struct vider_fs *fs;
	struct path path;
	int error;

	error = vider_resolve_path(field, VIDER_PATH_SIZE, LOOKUP_FOLLOW, &path, call);
	if (error)
		return ERR_PTR(error);
	if (remember) {
		fs = vider_fs_remember(&path);
		if (!fs)
			fs = ERR_PTR(-ENOMEM);
	} else {
		fs = vider_fs_by_id(vider_fs_id_of_sb(path.mnt->mnt_sb));
	}
	path_put(&path);
	return fs;
}

/* Queues a capture start or stop entry carrying the path as the caller gave it. */
static int vider_journal_capture(u32 kind, const struct vider_fs *fs, s32 options, const char *path,
				 struct vider_call *call)
{
	size_t path_length = strnlen(path, VIDER_PATH_SIZE);
	struct vider_journal_entry *entry = vider_entry_new(kind, path_length, 0, call);

	if (IS_ERR(entry))
		return PTR_ERR(entry);
	entry->fs_id = fs->fs_id;
	entry->value = (u64)(s64)options;
	memcpy(vider_entry_payload(entry), path, path_length);
	vider_entry_commit(entry);
	return 0;
}

long vider_start_fs(void *record, struct vider_call *call)
{
	struct flr_start_fs_args *args = record;
	struct super_block *sb;
	struct vider_fs *fs;
	struct path path;
	long result;

	result = vider_resolve_path(args->path, sizeof(args->path), LOOKUP_FOLLOW, &path, call);
	if (result)
		return result;

	sb = path.mnt->mnt_sb;
	if (vider_fs_is_pseudo(sb)) {
		vider_explain(call, "%s is on the pseudo file system %s", args->path, sb->s_type->name);
		result = -VIDER_ERR_CANNOT_CAPTURE;
		goto out;
	}
	fs = vider_fs_remember(&path);
	if (!fs) {
		result = -ENOMEM;
		goto out;
	}
	if (fs->capturing) {
		vider_explain(call, "file system %llu is already captured", fs->fs_id);
		result = -EALREADY;
		goto out;
	}
	result = vider_journal_capture(VIDER_ENTRY_CAPTURE_START, fs, args->options, args->path, call);
	if (result)
		goto out;
	fs->capturing = true;
	fs->options = args->options;
out:
	path_put(&path);
	return result;
}

long vider_stop_fs(void *record, struct vider_call *call)
{
	struct flr_stop_fs_ext_args *args = record;
	struct vider_fs *fs;
	long result;

	if (args->path[0])
		fs = vider_fs_of_path_field(args->path, false, call);
	else
		fs = vider_fs_by_id(args->fs_id);
	if (IS_ERR(fs))
		return PTR_ERR(fs);
	if (!fs || !fs->capturing) {
		vider_explain(call, "the file system is not being captured");
		return -EINVAL;
	}
	result = vider_journal_capture(VIDER_ENTRY_CAPTURE_STOP, fs, args->options, args->path, call);
	if (result)
		return result;
	fs->capturing = false;
	return 0;
}

long vider_stat_fs(void *record, struct vider_call *call)
{
	struct flr_stat_fs_args *args = record;
	struct vider_fs *fs;

	if (args->path[0])
		fs = vider_fs_of_path_field(args->path, true, call);
	else
		fs = vider_fs_by_id(args->fs_id);
	if (IS_ERR(fs))
		return PTR_ERR(fs);
	if (!fs) {
		vider_explain(call, "no file system %llu is known", args->fs_id);
		return -ENOENT;
	}
	args->state = fs->capturing ? 1 : 0;
	return 0;
}

long vider_dc_enable_atime(void *record, struct vider_call *call)
{
	struct flr_dc_enable_atime_args *args = record;
	struct vider_fs *fs;

	if (args->enable != 0 && args->enable != 1) {
		vider_explain(call, "enable is %d, not 0 or 1", args->enable);
		return -EINVAL;
	}
	fs = vider_fs_of_path_field(args->path, true, call);
	if (IS_ERR(fs))
		return PTR_ERR(fs);
	fs->atime = args->enable;
	return 0;
}

long vider_add_exclusion(void *record, struct vider_call *call)
{
	struct flr_add_exclusion_args *args = record;
	struct vider_fs *fs;

	if (args->kind != VIDER_EXCLUSION_KIND) {
		vider_explain(call, "exclusion kind %u is unknown", args->kind);
		return -EINVAL;
	}
	fs = vider_fs_of_path_field(args->path, true, call);
	if (IS_ERR(fs))
		return PTR_ERR(fs);
	if (fs->exclusions < U32_MAX)
		fs->exclusions++;
	return 0;
}

long vider_flush_dc_attrs(void *record, struct vider_call *call)
{
	struct flr_flush_dc_attrs_args *args = record;
	struct vider_fs *fs;

	fs = vider_fs_of_path_field(args->path, true, call);
	if (IS_ERR(fs))
		return PTR_ERR(fs);
	args->result = (u64)fs->exclusions << VIDER_SETTINGS_EXCLUSIONS_SHIFT;
	if (fs->atime)
		args->result |= VIDER_SETTINGS_ATIME;
	return 0;
}
