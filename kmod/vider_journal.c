// SPDX-License-Identifier: GPL-2.0
/*
 * The journal: entries queued by capture start and stop and by the five
 * injections, numbered in queueing order, and handed out one at a time by
 * FLR_IOC_GET_NEXT_JOURNAL_ENTRY into the caller's buffer. An entry leaves
 * the queue only once it has been copied out whole: a buffer too small
 * (E2BIG) or an address that cannot be written (EFAULT) leaves it pending.
 */
#include <linux/err.h>
#include <linux/kernel.h>
#include <linux/list.h>
#include <linux/mm.h>
#include <linux/slab.h>
#include <linux/string.h>
#include <linux/uaccess.h>

#include "vider.h"

/* Bounds the memory that injections nobody reads can pin in the kernel. */
#define VIDER_JOURNAL_MAX_BYTES (64 << 20)

struct vider_pending {
	struct list_head link;
	struct vider_journal_entry entry; /* followed by its text and data */
};

static LIST_HEAD(vider_journal);
static size_t vider_journal_bytes;
static u64 vider_journal_count;
static u64 vider_next_sequence = 1;

static struct vider_pending *vider_pending_of(struct vider_journal_entry *entry)
{
	return container_of(entry, struct vider_pending, entry);
}

/*
 * A zeroed entry of `kind` with room for its text and data, not yet queued:
 * the caller fills it and then commits or discards it.
 */
struct vider_journal_entry *vider_entry_new(u32 kind, size_t text_length, size_t data_length,
					    struct vider_call *call)
{
	size_t length = sizeof(struct vider_journal_entry) + text_length + data_length;
	struct vider_pending *pending;

	if (length > VIDER_JOURNAL_MAX_BYTES - vider_journal_bytes) {
		vider_explain(call, "the journal is full");
		return ERR_PTR(-ENOSPC);
	}
	pending = kvzalloc(offsetof(struct vider_pending, entry) + length, GFP_KERNEL);
	if (!pending)
		return ERR_PTR(-ENOMEM);
	pending->entry.kind = kind;
	pending->entry.length = length;
	pending->entry.text_length = text_length;
	pending->entry.data_length = data_length;
	return &pending->entry;
}

void *vider_entry_payload(struct vider_journal_entry *entry)
{
	return entry + 1;
}

/* Numbers and queues the entry; returns its sequence number. */
u64 vider_entry_commit(struct vider_journal_entry *entry)
{
	entry->sequence = vider_next_sequence++;
	list_add_tail(&vider_pending_of(entry)->link, &vider_journal);
	vider_journal_bytes += entry->length;
	vider_journal_count++;
	return entry->sequence;
}

void vider_entry_discard(struct vider_journal_entry *entry)
{
	kvfree(vider_pending_of(entry));
}

static void vider_entry_remove(struct vider_pending *pending)
{
	list_del(&pending->link);
	vider_journal_bytes -= pending->entry.length;
	vider_journal_count--;
	kvfree(pending);
}

void vider_journal_clear(void)
{
	struct vider_pending *pending, *next;

	list_for_each_entry_safe(pending, next, &vider_journal, link)
		vider_entry_remove(pending);
}

long vider_reset_seqnum(void *record, struct vider_call *call)
{
	vider_next_sequence = 1;
	return 0;
}

long vider_get_next_journal_entry(void *record, struct vider_call *call)
{
	struct flr_get_next_journal_entry_args *args = record;
	struct vider_pending *pending;
	u32 length;

	if (args->buffer_size < 0) {
		vider_explain(call, "buffer_size is negative");
		return -EINVAL;
	}
	pending = list_first_entry_or_null(&vider_journal, struct vider_pending, link);
	if (!pending)
		return -EAGAIN;
	length = pending->entry.length;
	if (length > (u32)args->buffer_size)
		return -E2BIG;
	if (copy_to_user(u64_to_user_ptr(args->buffer), &pending->entry, length)) {
		vider_explain(call, "the buffer at %#llx cannot be written", args->buffer);
		return -EFAULT;
	}
	vider_entry_remove(pending);
	return length;
}

long vider_inject_noop(void *record, struct vider_call *call)
{
	struct flr_inject_noop_args *args = record;
	struct vider_journal_entry *entry = vider_entry_new(VIDER_ENTRY_NOOP, 0, 0, call);

	if (IS_ERR(entry))
		return PTR_ERR(entry);
	args->value0 = vider_entry_commit(entry);
	args->value1 = vider_journal_count;
	return 0;
}

long vider_inject_snap(void *record, struct vider_call *call)
{
	struct flr_inject_snap_args *args = record;
	size_t text_length = strnlen(args->text, sizeof(args->text));
	struct vider_journal_entry *entry = vider_entry_new(VIDER_ENTRY_SNAP, text_length, 0, call);

	if (IS_ERR(entry))
		return PTR_ERR(entry);
	entry->fs_id = args->fs_id;
	entry->value = (u64)args->value;
	memcpy(vider_entry_payload(entry), args->text, text_length);
	args->result = vider_entry_commit(entry);
	return 0;
}

long vider_inject_stub(void *record, struct vider_call *call)
{
	struct flr_inject_stub_args *args = record;
	size_t text_length = strnlen(args->text, sizeof(args->text));
	struct vider_journal_entry *entry = vider_entry_new(VIDER_ENTRY_STUB, text_length, 0, call);

	if (IS_ERR(entry))
		return PTR_ERR(entry);
	entry->fs_id = args->fs_id;
	entry->fid = args->fid;
	memcpy(vider_entry_payload(entry), args->text, text_length);
	vider_entry_commit(entry);
	return 0;
}

long vider_inject_unstub(void *record, struct vider_call *call)
{
	struct flr_inject_unstub_args *args = record;
	struct vider_journal_entry *entry = vider_entry_new(VIDER_ENTRY_UNSTUB, 0, 0, call);

	if (IS_ERR(entry))
		return PTR_ERR(entry);
	entry->fs_id = args->fs_id;
	entry->fid = args->fid;
	vider_entry_commit(entry);
	return 0;
}

long vider_inject_twrite(void *record, struct vider_call *call)
{
	struct flr_inject_twrite_args *args = record;
	struct vider_journal_entry *entry;

	if (args->length < 0 || args->length > VIDER_TWRITE_MAX_LENGTH) {
		vider_explain(call, "length %d is outside 0..%d", args->length, VIDER_TWRITE_MAX_LENGTH);
		return -EINVAL;
	}
	entry = vider_entry_new(VIDER_ENTRY_TWRITE, 0, args->length, call);
	if (IS_ERR(entry))
		return PTR_ERR(entry);
	if (copy_from_user(vider_entry_payload(entry), u64_to_user_ptr(args->data), args->length)) {
		vider_entry_discard(entry);
		vider_explain(call, "the data at %#llx cannot be read", args->data);
		return -EFAULT;
	}
	entry->fs_id = args->fs_id;
	entry->fid = args->fid;
	entry->value = args->value64;
	vider_entry_commit(entry);
	vider_detail_note_write(args->fs_id, &args->fid, args->length);
	return 0;
}
