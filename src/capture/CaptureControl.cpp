// SPDX-License-Identifier: LGPL-2.1-or-later
// Switching capture on and off for one file system at a time.

#include <cstdint>
#include <string>

#include <EvEvent.h>

#include "FlrDriver.h"
#include "capture/CaptureRecords.h"
#include "driver/RequestFrame.h"
#include "driver/TextField.h"

namespace {

constexpr char kStartFunction[] = "FlrDriver::startFS";
constexpr char kStopFunction[] = "FlrDriver::stopFS";

// The driver's own errno for a file system whose I/O path it cannot enter.
constexpr int kCannotEnterIoPath = 201;

// Identifier of the critical event that tells the operator capture could not
// start on a file system.
constexpr int kCaptureRefusedEvent = 0x4C0000A3;

// stopFS takes its identifier as unsigned long: it must carry every 64-bit
// value into fs_id unchanged.
static_assert(sizeof(unsigned long) == sizeof(std::uint64_t), "file-system identifiers are 64-bit");

// The driver refused to enter the I/O path of the file system holding `path`.
// This usually means the file system code is built into the kernel, which an
// operator must hear about, so the refusal is raised as a critical event
// before it is thrown. Both carry the caller's whole path, even where the
// request carried only its first 2047 bytes: the operator needs the path as
// given, not as cut to fit the record.
[[noreturn]] void refuseCapture(const char* path, int error)
{
    {
        EvEvent event;
        event << path;
        event.CriticalEvent(kCaptureRefusedEvent, 0, 256);
    }
    // The system has no text for the driver's own code: the advice replaces it.
    flr::throwFailure(kStartFunction,
                      std::string("We were unable to inject our driver in the I/O path of the FS containing [") + path +
                          "]. Consider recompiling the file system code as a module.",
                      error);
}

void sendStop(int deviceFd, flr::flr_stop_fs_ext_args& record)
{
    flr::request(deviceFd, kStopFunction, flr::FLR_STOP_FS_EXT, record);
}

} // namespace

void FlrDriver::startFS(const char* path, int options)
{
    // Every field written once (RecordFill.h).
    flr::flr_start_fs_args record;
    flr::copyTextField(record.path, path, kStartFunction, flr::FLR_START_FS.name);
    record.options = options;

    // errno is read once, right after the failure; anything done later (the
    // event, building the message) may change it.
    const int error = flr::tryRequest(deviceFd, flr::FLR_START_FS, record);
    if (error == kCannotEnterIoPath) {
        refuseCapture(path, error);
    }
    if (error != 0) {
        flr::throwCommandFailure(kStartFunction, flr::FLR_START_FS.name, error);
    }
}

// Both stop forms send the same record, and the field of the form not used
// goes out zero: an empty path, or identifier 0. Every field is written once
// (RecordFill.h).
void FlrDriver::stopFS(const char* path, int options)
{
    flr::flr_stop_fs_ext_args record;
    flr::copyTextField(record.path, path, kStopFunction, flr::FLR_STOP_FS_EXT.name);
    record.options = options;
    record.gap = 0;
    record.fs_id = 0;
    sendStop(deviceFd, record);
}

void FlrDriver::stopFS(unsigned long fsId, int options)
{
    flr::flr_stop_fs_ext_args record;
    flr::clearTextField(record.path);
    record.options = options;
    record.gap = 0;
    record.fs_id = fsId;
    sendStop(deviceFd, record);
}
