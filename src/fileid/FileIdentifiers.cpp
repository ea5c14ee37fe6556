// SPDX-License-Identifier: LGPL-2.1-or-later
// Turning a path into the driver's file identifier, and reading a symbolic
// link named by identifier.

#include <cerrno>
#include <string>

#include "FlrDriver.h"
#include "driver/RecordFill.h"
#include "driver/RequestFrame.h"
#include "driver/TextField.h"
#include "fileid/FileIdRecords.h"

fsf_fid FlrDriver::getFID(const char* path, bool flag)
{
    static constexpr char kFunction[] = "FlrDriver::getFID";

    // The gap and the identifier field carry no stale stack bytes to the
    // driver; every field is written once (RecordFill.h).
    flr::flr_get_fid_args record;
    flr::copyTextField(record.path, path, kFunction, flr::FLR_GET_FID.name);
    record.flag = flag ? 1 : 0;
    flr::zeroFrom(record, record.gap);

    flr::request(deviceFd, kFunction, flr::FLR_GET_FID, record);
    return record.fid;
}

std::string FlrDriver::readLink(unsigned long long fsId, const fsf_fid& fid)
{
    static constexpr char kFunction[] = "FlrDriver::readLink";

    // The target field is cleared, so the driver never sees stale bytes and
    // a short answer is followed by NULs; every field is written once
    // (RecordFill.h).
    flr::flr_readlink_args record;
    record.fs_id = fsId;
    record.fid = fid;
    flr::clearTextField(record.target);

    if (const int error = flr::tryRequest(deviceFd, flr::FLR_READLINK, record); error != 0) {
        // No such file, or not a link: the caller gets "no text", not a failure.
        if (error == ENOENT || error == EINVAL) {
            return std::string();
        }
        flr::throwCommandFailure(kFunction, flr::FLR_READLINK.name, error);
    }

    // A driver that fills the whole field without a NUL yields exactly the
    // field's bytes.
    return flr::textFromField(record.target);
}
