// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLR_FILEID_RECORDS_H
#define FLR_FILEID_RECORDS_H

// Request records and commands of file access by identifier and detail
// statistics. Host byte order, natural alignment; gaps are declared so that a
// value-initialised record is zero in every byte.

#include <cstddef>
#include <cstdint>

#include "FlrDriver.h"
#include "driver/DeviceProtocol.h"

namespace flr {

// Width of the link target the driver writes; readLink takes a full field with no NUL as all 2048
// bytes.
inline constexpr std::size_t kLinkTargetSize = 2048;

// flag is one byte at 2048, and the 7-byte gap moves fid to 2056. 2080 − 2056 leaves 24 bytes for
// fsf_fid, as 8 to 32 does in the other records. getFID zeroes the gap and fid before the driver
// answers.
struct flr_get_fid_args {
    char path[kPathFieldSize];
    std::uint8_t flag;
    std::uint8_t gap[7];
    fsf_fid fid;
};
static_assert(sizeof(flr_get_fid_args) == 2080);
static_assert(offsetof(flr_get_fid_args, path) == 0);
static_assert(offsetof(flr_get_fid_args, flag) == 2048);
static_assert(offsetof(flr_get_fid_args, fid) == 2056);

// size stands before rdev, the reverse of struct stat.
struct flr_open_by_fid_args {
    // gap0, gap1 and gap2 pad to 8, 56 and 80, so fid, size and atime start where the asserts
    // require and the record holds no hidden padding.
    std::int32_t fd;
    std::uint32_t gap0;
    fsf_fid fid;
    std::uint64_t ino;
    std::int32_t mode;
    std::int32_t uid;
    std::int32_t gid;
    std::uint32_t gap1;
    std::int64_t size;
    std::uint64_t rdev;
    std::int32_t nlink;
    std::uint32_t gap2;
    // Whole seconds only; openByFID clears the stat buffer's nanoseconds to match.
    std::int64_t atime;
    std::int64_t mtime;
    std::int64_t ctime;
};
static_assert(sizeof(flr_open_by_fid_args) == 104);
static_assert(offsetof(flr_open_by_fid_args, fd) == 0);
static_assert(offsetof(flr_open_by_fid_args, fid) == 8);
static_assert(offsetof(flr_open_by_fid_args, ino) == 32);
static_assert(offsetof(flr_open_by_fid_args, mode) == 40);
static_assert(offsetof(flr_open_by_fid_args, uid) == 44);
static_assert(offsetof(flr_open_by_fid_args, gid) == 48);
static_assert(offsetof(flr_open_by_fid_args, size) == 56);
static_assert(offsetof(flr_open_by_fid_args, rdev) == 64);
static_assert(offsetof(flr_open_by_fid_args, nlink) == 72);
static_assert(offsetof(flr_open_by_fid_args, atime) == 80);
static_assert(offsetof(flr_open_by_fid_args, mtime) == 88);
static_assert(offsetof(flr_open_by_fid_args, ctime) == 96);

// target follows the 32-byte key and is written by the driver (_IOWR). readLink clears it first,
// so a short answer ends in NULs.
struct flr_readlink_args {
    std::uint64_t fs_id;
    fsf_fid fid;
    char target[kLinkTargetSize];
};
static_assert(sizeof(flr_readlink_args) == 2080);
static_assert(offsetof(flr_readlink_args, fs_id) == 0);
static_assert(offsetof(flr_readlink_args, fid) == 8);
static_assert(offsetof(flr_readlink_args, target) == 32);

struct flr_start_detail_stat_args {
    std::uint64_t fs_id;
    fsf_fid fid;
};
static_assert(sizeof(flr_start_detail_stat_args) == 32);
static_assert(offsetof(flr_start_detail_stat_args, fs_id) == 0);
static_assert(offsetof(flr_start_detail_stat_args, fid) == 8);

// Begins with the same 32 bytes as the start record.
struct flr_stop_detail_stat_args {
    std::uint64_t fs_id;
    fsf_fid fid;
    // value64 and value32 are the driver's answers. stopDetailStat zeroes them and the gap with
    // zeroFrom, and the gap rounds 44 up to 48.
    std::uint64_t value64;
    std::int32_t value32;
    std::uint32_t gap;
};
static_assert(sizeof(flr_stop_detail_stat_args) == 48);
static_assert(offsetof(flr_stop_detail_stat_args, fs_id) == 0);
static_assert(offsetof(flr_stop_detail_stat_args, fid) == 8);
static_assert(offsetof(flr_stop_detail_stat_args, value64) == 32);
static_assert(offsetof(flr_stop_detail_stat_args, value32) == 40);

// Only FLR_START_DETAIL_STAT is read-only (_IOW); the others carry answers back in their records.
inline constexpr Command<flr_get_fid_args> FLR_GET_FID{"FLR_GET_FID", _IOWR(kIoctlType, 17, flr_get_fid_args)};
inline constexpr Command<flr_open_by_fid_args> FLR_OPEN_BY_FID{"FLR_OPEN_BY_FID",
                                                              _IOWR(kIoctlType, 18, flr_open_by_fid_args)};
inline constexpr Command<flr_start_detail_stat_args> FLR_START_DETAIL_STAT{
    "FLR_START_DETAIL_STAT", _IOW(kIoctlType, 19, flr_start_detail_stat_args)};
inline constexpr Command<flr_stop_detail_stat_args> FLR_STOP_DETAIL_STAT{
    "FLR_STOP_DETAIL_STAT", _IOWR(kIoctlType, 20, flr_stop_detail_stat_args)};
inline constexpr Command<flr_readlink_args> FLR_READLINK{"FLR_READLINK", _IOWR(kIoctlType, 21, flr_readlink_args)};

} // namespace flr

#endif
