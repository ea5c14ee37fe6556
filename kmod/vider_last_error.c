// SPDX-License-Identifier: GPL-2.0
/*
 * The last refused command, as FLR_IOC_GET_LAST_ERROR reports it: a flag
 * that is set once anything was refused, the errno of the refusal and a
 * text naming the command and, where the handler gave one, the reason.
 */
#include <linux/kernel.h>
#include <linux/string.h>

#include "vider.h"

static struct flr_get_last_error_args vider_last_error;

/* Called with vider_lock held. */
void vider_last_error_record(const struct vider_call *call, long error)
{
	vider_last_error.flag = 1;
	vider_last_error.code = (__s32)-error;
	memset(vider_last_error.text, 0, sizeof(vider_last_error.text));
	if (call->reason[0])
		scnprintf(vider_last_error.text, sizeof(vider_last_error.text), "%s: %s", call->command,
			  call->reason);
	else
		scnprintf(vider_last_error.text, sizeof(vider_last_error.text), "%s: error %ld", call->command,
			  -error);
}

long vider_get_last_error(void *record, struct vider_call *call)
{
	memcpy(record, &vider_last_error, sizeof(vider_last_error));
	return 0;
}
