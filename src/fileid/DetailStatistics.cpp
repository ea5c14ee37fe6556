// SPDX-License-Identifier: LGPL-2.1-or-later
// Starting and stopping the driver's detail statistics for one file. Every
// refusal is a failure here, ENOENT included.

#include "FlrDriver.h"
#include "driver/RecordFill.h"
#include "driver/RequestFrame.h"
#include "fileid/FileIdRecords.h"

void FlrDriver::startDetailStat(unsigned long long fsId, const fsf_fid& fid)
{
    flr::flr_start_detail_stat_args record; // both fields written below
    record.fs_id = fsId;
    record.fid = fid;

    flr::request(deviceFd, "FlrDriver::startDetailStat", flr::FLR_START_DETAIL_STAT, record);
}

void FlrDriver::stopDetailStat(unsigned long long fsId, const fsf_fid& fid, unsigned long long* value64, int* value32)
{
    // The answer fields and the gap go out as zero, not as stale stack
    // bytes; every field is written once (RecordFill.h).
    flr::flr_stop_detail_stat_args record;
    record.fs_id = fsId;
    record.fid = fid;
    flr::zeroFrom(record, record.value64);

    // Throws before anything is stored: a failed stop leaves the caller's
    // variables as they were.
    flr::request(deviceFd, "FlrDriver::stopDetailStat", flr::FLR_STOP_DETAIL_STAT, record);

    if (value64 != nullptr) {
        *value64 = record.value64;
    }
    if (value32 != nullptr) {
        *value32 = record.value32;
    }
}
