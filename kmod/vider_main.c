// SPDX-License-Identifier: GPL-2.0
/*
 * vider: a test driver behind /dev/vider that answers the commands of the
 * file-system journal driver, so that the user-space library can be tested
 * against a real kernel: real command numbers, record sizes, errno values
 * and user addresses.
 *
 * This file registers the misc device and dispatches commands: it copies the
 * caller's record in, runs the command's handler under vider_lock and copies
 * the answer out. Every user address is reached through copy_from_user or
 * copy_to_user, so a bad one is answered with EFAULT.
 */
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/uaccess.h>

#include "vider.h"

DEFINE_MUTEX(vider_lock);

struct vider_command {
	unsigned int number;
	const char *name;
	long (*handle)(void *record, struct vider_call *call);
};

#define VIDER_COMMAND(NAME, handler) { FLR_IOC_##NAME, "FLR_" #NAME, handler }

static const struct vider_command vider_commands[] = {
	VIDER_COMMAND(RESET_SEQNUM, vider_reset_seqnum),
	VIDER_COMMAND(GET_NEXT_JOURNAL_ENTRY, vider_get_next_journal_entry),
	VIDER_COMMAND(INJECT_NOOP, vider_inject_noop),
	VIDER_COMMAND(INJECT_SNAP, vider_inject_snap),
	VIDER_COMMAND(GET_LAST_ERROR, vider_get_last_error),
	VIDER_COMMAND(INJECT_STUB, vider_inject_stub),
	VIDER_COMMAND(INJECT_UNSTUB, vider_inject_unstub),
	VIDER_COMMAND(INJECT_TWRITE, vider_inject_twrite),
	VIDER_COMMAND(STAT_FS, vider_stat_fs),
	VIDER_COMMAND(START_FS, vider_start_fs),
	VIDER_COMMAND(STOP_FS_EXT, vider_stop_fs),
	VIDER_COMMAND(DC_ENABLE_ATIME, vider_dc_enable_atime),
	VIDER_COMMAND(GET_FID, vider_get_fid),
	VIDER_COMMAND(OPEN_BY_FID, vider_open_by_fid),
	VIDER_COMMAND(START_DETAIL_STAT, vider_start_detail_stat),
	VIDER_COMMAND(STOP_DETAIL_STAT, vider_stop_detail_stat),
	VIDER_COMMAND(READLINK, vider_readlink),
	VIDER_COMMAND(ADD_EXCLUSION, vider_add_exclusion),
	VIDER_COMMAND(FLUSH_DC_ATTRS, vider_flush_dc_attrs),
};

void vider_explain(struct vider_call *call, const char *format, ...)
{
	va_list args;

	va_start(args, format);
	vscnprintf(call->reason, sizeof(call->reason), format, args);
	va_end(args);
}

/*
 * The whole number must match: a number whose size or direction differs
 * from the driver's record is another command, and gets ENOTTY.
 */
static const struct vider_command *vider_find_command(unsigned int number)
{
	size_t i;

	for (i = 0; i < ARRAY_SIZE(vider_commands); i++) {
		if (vider_commands[i].number == number)
			return &vider_commands[i];
	}
	return NULL;
}

/*
 * Flow answers of the journal reader (nothing pending, buffer too small)
 * are not refusals, and a failed read of the last error must not replace
 * the error it was meant to read.
 */
static bool vider_is_refusal(const struct vider_command *command, long result)
{
	if (result >= 0 || command->number == FLR_IOC_GET_LAST_ERROR)
		return false;
	if (command->number == FLR_IOC_GET_NEXT_JOURNAL_ENTRY)
		return result != -EAGAIN && result != -E2BIG;
	return true;
}

static long vider_ioctl(struct file *file, unsigned int number, unsigned long argument)
{
	const struct vider_command *command = vider_find_command(number);
	void __user *user_record = (void __user *)argument;
	struct vider_call call = { .reason = "" };
	size_t size = _IOC_SIZE(number);
	bool answers = _IOC_DIR(number) & _IOC_READ;
	void *record;
	long result;

	if (!command)
		return -ENOTTY;
	call.command = command->name;

	/* Records of 2 KiB and more are too big for a kernel stack frame. */
	if (_IOC_DIR(number) & _IOC_WRITE)
		record = memdup_user(user_record, size);
	else
		record = kzalloc(size, GFP_KERNEL) ?: ERR_PTR(-ENOMEM);
	if (IS_ERR(record)) {
		result = PTR_ERR(record);
		vider_explain(&call, "the request record could not be read");
		mutex_lock(&vider_lock);
		vider_last_error_record(&call, result);
		mutex_unlock(&vider_lock);
		return result;
	}

	/*
	 * A command that answers in its record first proves that the record can
	 * be written, so that no effect (a queued entry, a consumed one) is
	 * reported as EFAULT afterwards.
	 */
	if (answers && copy_to_user(user_record, record, size)) {
		result = -EFAULT;
		vider_explain(&call, "the request record cannot be written");
	} else {
		mutex_lock(&vider_lock);
		result = command->handle(record, &call);
		mutex_unlock(&vider_lock);
		if (result >= 0 && answers && copy_to_user(user_record, record, size)) {
			result = -EFAULT;
			vider_explain(&call, "the answer could not be written");
		}
	}

	if (vider_is_refusal(command, result)) {
		mutex_lock(&vider_lock);
		vider_last_error_record(&call, result);
		mutex_unlock(&vider_lock);
	}
	kfree(record);
	return result;
}

static const struct file_operations vider_fops = {
	.owner = THIS_MODULE,
	.open = nonseekable_open,
	.unlocked_ioctl = vider_ioctl,
	.llseek = no_llseek,
};

static struct miscdevice vider_device = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = VIDER_DEVICE_NAME,
	.fops = &vider_fops,
	.mode = 0600,
};

static int __init vider_init(void)
{
	return misc_register(&vider_device);
}

static void __exit vider_exit(void)
{
	misc_deregister(&vider_device);
	vider_detail_clear();
	vider_journal_clear();
	vider_fs_forget_all();
}

module_init(vider_init);
module_exit(vider_exit);

MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Test driver answering the file-system journal commands on /dev/vider");
