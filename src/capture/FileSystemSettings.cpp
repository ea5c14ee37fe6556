// SPDX-License-Identifier: LGPL-2.1-or-later
// Per-path settings that the driver keeps: access-time recording, attribute
// flushing and exclusions. The library keeps none of them itself.

#include <cstdint>

#include "FlrDriver.h"
#include "capture/CaptureRecords.h"
#include "driver/RequestFrame.h"
#include "driver/TextField.h"

namespace {

// Failures of dcEnableATime are reported under this name, one letter off the
// method's own; callers that match on the function name rely on this exact
// text, so it is kept as it is.
constexpr char kEnableATimeFunction[] = "FlrDriver::dsEnableATime";
constexpr char kFlushFunction[] = "FlrDriver::flushDCAttribs";
constexpr char kExclusionFunction[] = "FlrDriver::addExclusion";

// The one exclusion kind the driver is sent.
constexpr std::uint32_t kExclusionKind = 2;

} // namespace

void FlrDriver::dcEnableATime(const char* path, bool enable)
{
    // Every field written once (RecordFill.h).
    flr::flr_dc_enable_atime_args record;
    flr::copyTextField(record.path, path, kEnableATimeFunction, flr::FLR_DC_ENABLE_ATIME.name);
    record.enable = enable ? 1 : 0;
    flr::request(deviceFd, kEnableATimeFunction, flr::FLR_DC_ENABLE_ATIME, record);
}

void FlrDriver::flushDCAttribs(const char* path, unsigned long long* result)
{
    flr::flr_flush_dc_attrs_args record;
    flr::copyTextField(record.path, path, kFlushFunction, flr::FLR_FLUSH_DC_ATTRS.name);
    record.result = 0;
    flr::request(deviceFd, kFlushFunction, flr::FLR_FLUSH_DC_ATTRS, record);
    // Written only once the driver answered, so a failure leaves the caller's
    // variable as it was; a null pointer means the value is not wanted.
    if (result != nullptr) {
        *result = record.result;
    }
}

// The caller's kind is accepted for the sake of the exported signature, but
// the driver knows a single kind of exclusion, so that is what it is sent.
void FlrDriver::addExclusion(const char* path, unsigned int /*kind*/)
{
    flr::flr_add_exclusion_args record;
    flr::copyTextField(record.path, path, kExclusionFunction, flr::FLR_ADD_EXCLUSION.name);
    record.kind = kExclusionKind;
    flr::request(deviceFd, kExclusionFunction, flr::FLR_ADD_EXCLUSION, record);
}
