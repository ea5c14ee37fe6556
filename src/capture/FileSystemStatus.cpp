// SPDX-License-Identifier: LGPL-2.1-or-later
// Whether the driver reports a nonzero state for a file system, named by a
// path inside it or by the driver's identifier.

#include "FlrDriver.h"
#include "capture/CaptureRecords.h"
#include "driver/RequestFrame.h"
#include "driver/TextField.h"

namespace {

constexpr char kStatFunction[] = "FlrDriver::statFS";

// The fields the query leaves unset (state, the gap) go out zero, never as
// stack leftovers; the caller has written the path and the identifier, one
// of them empty. Every field is written once (RecordFill.h).
bool askState(int deviceFd, flr::flr_stat_fs_args& record)
{
    record.state = 0;
    record.gap = 0;
    flr::request(deviceFd, kStatFunction, flr::FLR_STAT_FS, record);
    return record.state != 0;
}

} // namespace

bool FlrDriver::statFS(const char* path)
{
    flr::flr_stat_fs_args record;
    flr::copyTextField(record.path, path, kStatFunction, flr::FLR_STAT_FS.name);
    record.fs_id = 0;
    return askState(deviceFd, record);
}

bool FlrDriver::statFS(unsigned long long fsId)
{
    // An empty path tells the driver to go by the identifier.
    flr::flr_stat_fs_args record;
    flr::clearTextField(record.path);
    record.fs_id = fsId;
    return askState(deviceFd, record);
}
