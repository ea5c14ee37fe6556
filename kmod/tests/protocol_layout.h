/* SPDX-License-Identifier: GPL-2.0 */
/* What protocol_layout.c, compiled as C, reports of the module's records. */
#ifndef VIDER_TESTS_PROTOCOL_LAYOUT_H
#define VIDER_TESTS_PROTOCOL_LAYOUT_H

#include "vider_protocol.h"

#ifdef __cplusplus
extern "C" {
#endif

struct vider_c_record {
	unsigned int number;
	size_t size;
};

extern const struct vider_c_record vider_c_records[];
extern const size_t vider_c_record_count;
extern const size_t vider_c_fid_size;
extern const size_t vider_c_fid_alignment;

#ifdef __cplusplus
}
#endif

#endif
