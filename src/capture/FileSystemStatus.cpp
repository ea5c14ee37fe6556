// SPDX-License-Identifier: LGPL-2.1-or-later
// Whether the driver reports a nonzero state for a file system, named by a
// path inside it or by the driver's identifier.

#include "FlrDriver.h"
#include "capture/CaptureRecords.h"
#include "driver/RequestFrame.h"
#include "driver/TextField.h"

namespace {

constexpr char kStatFunction[] = "FlrDriver::statFS";

// The record is cleared before it is filled: the fields the query leaves
// unset (state, the gap, the unused form's field) never carry stack leftovers
// to the driver.
bool askState(int deviceFd, flr::flr_stat_fs_args& record)
{
    flr::request(deviceFd, kStatFunction, flr::FLR_STAT_FS, record);
    return record.state != 0;
}

} // namespace

bool FlrDriver::statFS(const char* path)
{
    flr::flr_stat_fs_args record{};
    flr::copyTextField(record.path, path, kStatFunction, flr::FLR_STAT_FS.name);
    return askState(deviceFd, record);
}

bool FlrDriver::statFS(unsigned long long fsId)
{
    // An empty path tells the driver to go by the identifier.
    flr::flr_stat_fs_args record{};
    record.fs_id = fsId;
    return askState(deviceFd, record);
}
