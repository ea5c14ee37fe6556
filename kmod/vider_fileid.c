// SPDX-License-Identifier: GPL-2.0
/*
 * Files by identifier: FLR_IOC_GET_FID turns a path into a vider_fid,
 * FLR_IOC_OPEN_BY_FID reports the attributes of the file an identifier
 * names, FLR_IOC_READLINK reads a symbolic link by identifier.
 *
 * An identifier carries the file system's export handle, the one that NFS
 * and open_by_handle_at() use, so the file system itself finds the file
 * again and tells when it is gone: no table of files is kept here.
 */
#include <linux/cred.h>
#include <linux/dcache.h>
#include <linux/delayed_call.h>
#include <linux/err.h>
#include <linux/exportfs.h>
#include <linux/file.h>
#include <linux/fs.h>
#include <linux/kdev_t.h>
#include <linux/mount.h>
#include <linux/namei.h>
#include <linux/stat.h>
#include <linux/string.h>
#include <linux/uidgid.h>

#include "vider.h"

static int vider_fid_of_path(const struct path *path, struct vider_fid *fid, struct vider_call *call)
{
	struct super_block *sb = path->mnt->mnt_sb;
	int words = VIDER_FID_HANDLE_WORDS;
	int type;

	if (!sb->s_export_op || !sb->s_export_op->fh_to_dentry) {
		vider_explain(call, "%s cannot find files by identifier", sb->s_type->name);
		return -EOPNOTSUPP;
	}
	memset(fid, 0, sizeof(*fid));
	type = exportfs_encode_fh(path->dentry, (struct fid *)fid->handle, &words, 0);
	if (type < 0 || type == FILEID_INVALID || words <= 0 || words > VIDER_FID_HANDLE_WORDS) {
		memset(fid, 0, sizeof(*fid));
		vider_explain(call, "the %s handle does not fit an identifier", sb->s_type->name);
		return -EOVERFLOW;
	}
	fid->dev = vider_fs_id_of_sb(sb);
	fid->handle_type = type;
	fid->handle_words = words;
	return 0;
}

/* Any dentry of the file will do: the driver only reads its attributes. */
static int vider_accept_any_alias(void *context, struct dentry *dentry)
{
	return 1;
}

/*
 * Finds the file that `fid` names on the file system mounted at `mnt`.
 * EXDEV: the identifier belongs to another file system; ESTALE: the file is
 * gone (or the identifier was never handed out by this driver). On success
 * `path` holds references for the caller to drop with path_put.
 */
int vider_fid_lookup(struct vfsmount *mnt, const struct vider_fid *fid, struct path *path,
		     struct vider_call *call)
{
	u32 handle[VIDER_FID_HANDLE_WORDS];
	struct dentry *dentry;

	if (fid->dev != vider_fs_id_of_sb(mnt->mnt_sb)) {
		vider_explain(call, "the identifier names file system %llu, not %llu", fid->dev,
			      vider_fs_id_of_sb(mnt->mnt_sb));
		return -EXDEV;
	}
	if (fid->reserved || fid->handle_words == 0 || fid->handle_words > VIDER_FID_HANDLE_WORDS) {
		vider_explain(call, "not an identifier of this driver");
		return -ESTALE;
	}
	memcpy(handle, fid->handle, sizeof(handle));
	dentry = exportfs_decode_fh(mnt, (struct fid *)handle, fid->handle_words, fid->handle_type,
				    vider_accept_any_alias, NULL);
	if (IS_ERR_OR_NULL(dentry)) {
		if (PTR_ERR(dentry) == -ENOMEM)
			return -ENOMEM;
		vider_explain(call, "the file is gone");
		return -ESTALE;
	}
	/* Deleted but still held open somewhere: gone all the same. */
	if (d_really_is_negative(dentry) || d_inode(dentry)->i_nlink == 0) {
		dput(dentry);
		vider_explain(call, "the file is gone");
		return -ESTALE;
	}
	path->mnt = mntget(mnt);
	path->dentry = dentry;
	return 0;
}

long vider_get_fid(void *record, struct vider_call *call)
{
	struct flr_get_fid_args *args = record;
	struct path path;
	long result;

	if (args->flag > 1) {
		vider_explain(call, "flag is %u, not 0 or 1", args->flag);
		return -EINVAL;
	}
	result = vider_resolve_path(args->path, sizeof(args->path), args->flag ? LOOKUP_FOLLOW : 0, &path, call);
	if (result)
		return result;
	/* Known from now on, so READLINK can reach it by its identifier. */
	if (!vider_fs_remember(&path))
		result = -ENOMEM;
	else
		result = vider_fid_of_path(&path, &args->fid, call);
	path_put(&path);
	return result;
}

/*
 * The descriptor names the file system to look in, as the mount descriptor
 * of open_by_handle_at() does; nothing is opened for the caller.
 */
long vider_open_by_fid(void *record, struct vider_call *call)
{
	struct flr_open_by_fid_args *args = record;
	struct file *file;
	struct kstat stat;
	struct path path;
	int error;

	file = args->fd < 0 ? NULL : fget(args->fd);
	if (!file) {
		vider_explain(call, "descriptor %d is not open", args->fd);
		return -EBADF;
	}
	error = vider_fid_lookup(file->f_path.mnt, &args->fid, &path, call);
	fput(file);
	if (error)
		return error;
	error = vfs_getattr(&path, &stat, STATX_BASIC_STATS, AT_STATX_SYNC_AS_STAT);
	path_put(&path);
	if (error)
		return error;

	args->ino = stat.ino;
	args->mode = stat.mode;
	args->uid = from_kuid_munged(current_user_ns(), stat.uid);
	args->gid = from_kgid_munged(current_user_ns(), stat.gid);
	args->size = stat.size;
	args->rdev = new_encode_dev(stat.rdev);
	args->nlink = stat.nlink;
	args->atime = stat.atime.tv_sec;
	args->mtime = stat.mtime.tv_sec;
	args->ctime = stat.ctime.tv_sec;
	return 0;
}

/*
 * A link that is gone is answered with ENOENT, as readlink() answers for a
 * missing path; a file that is no link with EINVAL, as readlink() does.
 */
long vider_readlink(void *record, struct vider_call *call)
{
	struct flr_readlink_args *args = record;
	DEFINE_DELAYED_CALL(done);
	struct vider_fs *fs;
	struct path path;
	const char *link;
	long result;

	fs = vider_fs_by_id(args->fs_id);
	if (!fs) {
		vider_explain(call, "no file system %llu is known", args->fs_id);
		return -ENOENT;
	}
	result = vider_fid_lookup(vider_fs_mount(fs), &args->fid, &path, call);
	if (result == -ESTALE)
		result = -ENOENT;
	if (result)
		return result;

	if (!d_is_symlink(path.dentry)) {
		vider_explain(call, "the file is not a symbolic link");
		result = -EINVAL;
		goto out;
	}
	link = vfs_get_link(path.dentry, &done);
	if (IS_ERR(link)) {
		result = PTR_ERR(link);
		goto out;
	}
	if (strscpy_pad(args->target, link, sizeof(args->target)) < 0) {
		vider_explain(call, "the link text is longer than the target field");
		result = -ENAMETOOLONG;
	}
	do_delayed_call(&done);
out:
	path_put(&path);
	return result;
}
