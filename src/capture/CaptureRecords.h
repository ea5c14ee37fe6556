// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLR_CAPTURE_RECORDS_H
#define FLR_CAPTURE_RECORDS_H

// Request records and commands of capture control and file-system settings.
// Host byte order, natural alignment; gaps are declared so that a
// value-initialised record is zero in every byte.

#include <cstddef>
#include <cstdint>

#include "driver/DeviceProtocol.h"

namespace flr {

// Read by the driver only (_IOW). The path is at 0 and options follows it at 2048, so with 4-byte
// alignment the record ends at 2052 with no tail padding.
struct flr_start_fs_args {
    char path[kPathFieldSize];
    std::int32_t options;
};
static_assert(sizeof(flr_start_fs_args) == 2052);
static_assert(offsetof(flr_start_fs_args, path) == 0);
static_assert(offsetof(flr_start_fs_args, options) == 2048);

// The gap fills bytes 2052 to 2056 so that fs_id lands on an 8-byte boundary. Left undeclared,
// those bytes would be hidden padding, and Command's unique-representation check would refuse the
// record.
struct flr_stop_fs_ext_args {
    char path[kPathFieldSize];
    std::int32_t options;
    std::uint32_t gap;
    std::uint64_t fs_id;
};
static_assert(sizeof(flr_stop_fs_ext_args) == 2064);
static_assert(offsetof(flr_stop_fs_ext_args, path) == 0);
static_assert(offsetof(flr_stop_fs_ext_args, options) == 2048);
static_assert(offsetof(flr_stop_fs_ext_args, fs_id) == 2056);

// fs_id already sits 8-aligned at 2048, and state at 2056 plus the gap round the size to 2064, a
// multiple of 8. statFS fills either path or fs_id and reads state back.
struct flr_stat_fs_args {
    char path[kPathFieldSize];
    std::uint64_t fs_id;
    std::int32_t state;
    std::uint32_t gap;
};
static_assert(sizeof(flr_stat_fs_args) == 2064);
static_assert(offsetof(flr_stat_fs_args, path) == 0);
static_assert(offsetof(flr_stat_fs_args, fs_id) == 2048);
static_assert(offsetof(flr_stat_fs_args, state) == 2056);

struct flr_dc_enable_atime_args {
    char path[kPathFieldSize];
    std::int32_t enable;
};
static_assert(sizeof(flr_dc_enable_atime_args) == 2052);
static_assert(offsetof(flr_dc_enable_atime_args, path) == 0);
static_assert(offsetof(flr_dc_enable_atime_args, enable) == 2048);

// result is the driver's answer (_IOWR), and flushDCAttribs sends it as zero; 2048 + 8 = 2056
// needs no gap.
struct flr_flush_dc_attrs_args {
    char path[kPathFieldSize];
    std::uint64_t result;
};
static_assert(sizeof(flr_flush_dc_attrs_args) == 2056);
static_assert(offsetof(flr_flush_dc_attrs_args, path) == 0);
static_assert(offsetof(flr_flush_dc_attrs_args, result) == 2048);

struct flr_add_exclusion_args {
    char path[kPathFieldSize];
    std::uint32_t kind;
};
static_assert(sizeof(flr_add_exclusion_args) == 2052);
static_assert(offsetof(flr_add_exclusion_args, path) == 0);
static_assert(offsetof(flr_add_exclusion_args, kind) == 2048);

// Each definition is constexpr, so Command's check runs at compile time: a number whose encoded
// size or type letter does not match its record stops the build. _IOWR marks the records the
// driver writes back.
inline constexpr Command<flr_stat_fs_args> FLR_STAT_FS{"FLR_STAT_FS", _IOWR(kIoctlType, 11, flr_stat_fs_args)};
inline constexpr Command<flr_start_fs_args> FLR_START_FS{"FLR_START_FS", _IOW(kIoctlType, 12, flr_start_fs_args)};
inline constexpr Command<flr_stop_fs_ext_args> FLR_STOP_FS_EXT{"FLR_STOP_FS_EXT",
                                                              _IOW(kIoctlType, 13, flr_stop_fs_ext_args)};
inline constexpr Command<flr_dc_enable_atime_args> FLR_DC_ENABLE_ATIME{
    "FLR_DC_ENABLE_ATIME", _IOW(kIoctlType, 16, flr_dc_enable_atime_args)};
inline constexpr Command<flr_add_exclusion_args> FLR_ADD_EXCLUSION{"FLR_ADD_EXCLUSION",
                                                                  _IOW(kIoctlType, 22, flr_add_exclusion_args)};
inline constexpr Command<flr_flush_dc_attrs_args> FLR_FLUSH_DC_ATTRS{"FLR_FLUSH_DC_ATTRS",
                                                                    _IOWR(kIoctlType, 24, flr_flush_dc_attrs_args)};

} // namespace flr

#endif
