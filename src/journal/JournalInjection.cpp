// SPDX-License-Identifier: LGPL-2.1-or-later
// Injecting records into the driver's journal: one command per kind, each
// record filled from the parameters and the driver's answers copied back
// into the optional out-parameters.

#include "FlrDriver.h"

#include <cstdint>

#include "driver/RequestFrame.h"
#include "driver/TextField.h"
#include "journal/JournalRecords.h"

void FlrDriver::injectNOOP(unsigned long long* value0, unsigned long long* value1)
{
    // The record is all answer: it goes out zero.
    flr::flr_inject_noop_args record{};
    flr::request(deviceFd, "FlrDriver::injectNOOP", flr::FLR_INJECT_NOOP, record);

    if (value0 != nullptr) {
        *value0 = record.value0;
    }
    if (value1 != nullptr) {
        *value1 = record.value1;
    }
}

void FlrDriver::injectSNAP(unsigned long long fsId, const char* text, long value, unsigned long long* result)
{
    static constexpr char kFunction[] = "FlrDriver::injectSNAP";
    // Every field written once (RecordFill.h).
    flr::flr_inject_snap_args record;
    record.fs_id = fsId;
    flr::copyTextField(record.text, text, kFunction, flr::FLR_INJECT_SNAP.name);
    record.value = value;
    record.result = 0;
    flr::request(deviceFd, kFunction, flr::FLR_INJECT_SNAP, record);

    if (result != nullptr) {
        *result = record.result;
    }
}

void FlrDriver::injectSTUB(unsigned long long fsId, const fsf_fid& fid, const char* text)
{
    static constexpr char kFunction[] = "FlrDriver::injectSTUB";
    flr::flr_inject_stub_args record; // every field written once
    record.fs_id = fsId;
    record.fid = fid;
    flr::copyTextField(record.text, text, kFunction, flr::FLR_INJECT_STUB.name);
    flr::request(deviceFd, kFunction, flr::FLR_INJECT_STUB, record);
}

void FlrDriver::injectUNSTUB(unsigned long long fsId, const fsf_fid& fid)
{
    flr::flr_inject_unstub_args record; // both fields written below
    record.fs_id = fsId;
    record.fid = fid;
    flr::request(deviceFd, "FlrDriver::injectUNSTUB", flr::FLR_INJECT_UNSTUB, record);
}

void FlrDriver::injectTWRITE(unsigned long long fsId, const fsf_fid& fid, unsigned long long value, const void* data,
                             int length)
{
    // The data goes by address only: the driver reads it, the library neither
    // reads nor checks it. The record holds the length before the address.
    flr::flr_inject_twrite_args record; // every field written once
    record.fs_id = fsId;
    record.fid = fid;
    record.value64 = value;
    record.length = length;
    record.gap = 0;
    record.data = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data));
    flr::request(deviceFd, "FlrDriver::injectTWRITE", flr::FLR_INJECT_TWRITE, record);
}
