// SPDX-License-Identifier: LGPL-2.1-or-later
// Opening a file by identifier: the driver's attributes for the identified
// file are merged into the caller's stat buffer, over what fstat reported for
// the descriptor the caller supplied; its times keep whole seconds only.

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "FlrDriver.h"
#include "driver/RecordFill.h"
#include "driver/RequestFrame.h"
#include "fileid/FileIdRecords.h"

namespace {

constexpr char kFunction[] = "FlrDriver::openByFID";

// Results of openByFID.
constexpr int kRegularOrDirectory = 0;
constexpr int kFileGone = -1;
constexpr int kOtherType = -2;

// The driver's record has no device, block size or block count; those stay
// as fstat reported them for the supplied descriptor. Its times are whole
// seconds, so the sub-second parts are cleared: fstat's nanoseconds belong to
// another file, and a time made of two files would defeat any comparison of
// modification times.
void mergeDriverAttributes(const flr::flr_open_by_fid_args& record, struct stat& attributes)
{
    // mode, uid and gid are the driver's 32-bit patterns, taken bit for bit.
    attributes.st_ino = static_cast<ino_t>(record.ino);
    attributes.st_mode = static_cast<mode_t>(record.mode);
    attributes.st_uid = static_cast<uid_t>(record.uid);
    attributes.st_gid = static_cast<gid_t>(record.gid);
    attributes.st_size = static_cast<off_t>(record.size);
    attributes.st_rdev = static_cast<dev_t>(record.rdev);
    attributes.st_nlink = static_cast<nlink_t>(record.nlink);
    attributes.st_atim.tv_sec = static_cast<time_t>(record.atime);
    attributes.st_mtim.tv_sec = static_cast<time_t>(record.mtime);
    attributes.st_ctim.tv_sec = static_cast<time_t>(record.ctime);
    attributes.st_atim.tv_nsec = 0;
    attributes.st_mtim.tv_nsec = 0;
    attributes.st_ctim.tv_nsec = 0;
}

int resultForMode(std::int32_t mode)
{
    const auto type = static_cast<std::uint32_t>(mode) & S_IFMT;
    return type == S_IFREG || type == S_IFDIR ? kRegularOrDirectory : kOtherType;
}

} // namespace

int FlrDriver::openByFID(int fd, const fsf_fid& fid, struct stat* st)
{
    // With a buffer, the descriptor is checked (and described) first; a bad
    // one never reaches the driver.
    if (st != nullptr && ::fstat(fd, st) < 0) {
        const int error = errno;
        flr::throwFailure(kFunction, "Failed to stat() supplied FD: " + flr::systemErrorText(error), error);
    }

    // The gaps and every attribute the driver leaves alone read as zero;
    // every field is written once (RecordFill.h).
    flr::flr_open_by_fid_args record;
    record.fd = fd;
    record.gap0 = 0;
    record.fid = fid;
    flr::zeroFrom(record, record.ino);

    if (const int error = flr::tryRequest(deviceFd, flr::FLR_OPEN_BY_FID, record); error != 0) {
        // The identified file no longer exists: an answer, not a failure. The
        // buffer still describes the supplied descriptor.
        if (error == ENOENT || error == ESTALE) {
            return kFileGone;
        }
        flr::throwCommandFailure(kFunction, flr::FLR_OPEN_BY_FID.name, error);
    }

    if (st != nullptr) {
        mergeDriverAttributes(record, *st);
    }
    return resultForMode(record.mode);
}
