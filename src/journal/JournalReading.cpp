// SPDX-License-Identifier: LGPL-2.1-or-later
// Reading from the driver's side of the journal: the next entry into the
// caller's growing buffer, the sequence-number reset and the last error.

#include "FlrDriver.h"

#include <cerrno>
#include <cstdint>
#include <string>

#include "driver/RequestFrame.h"
#include "driver/TextField.h"
#include "journal/JournalBuffer.h"
#include "journal/JournalRecords.h"

bool FlrDriver::getNextJournalEntry(void*& buffer, int& capacity)
{
    static constexpr char kFunction[] = "FlrDriver::getNextJournalEntry";
    const auto& command = flr::FLR_GET_NEXT_JOURNAL_ENTRY;

    if (buffer == nullptr) {
        flr::allocateJournalBuffer(buffer, capacity, kFunction);
    } else if (capacity <= 0) {
        // Doubling a capacity of zero never grows it: the driver would answer
        // E2BIG for ever. Refused before anything is sent.
        flr::throwFailure(kFunction, std::string(command.name) + " ioctl() not issued: buffer capacity is not positive",
                          EINVAL);
    }

    // Each E2BIG doubles the buffer, so an entry costs one repeat per doubling
    // it needs and the grown buffer serves every later entry of its size.
    for (;;) {
        flr::flr_get_next_journal_entry_args record; // every field written once
        record.buffer_size = capacity;
        record.gap = 0;
        record.buffer = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(buffer));

        const int error = flr::tryRequest(deviceFd, command, record);
        if (error == 0) {
            return true;
        }
        if (error == EAGAIN) {
            return false; // nothing pending: an answer, not a failure
        }
        if (error != E2BIG) {
            flr::throwCommandFailure(kFunction, command.name, error);
        }
        flr::growJournalBuffer(buffer, capacity, kFunction);
    }
}

void FlrDriver::resetSeqNum()
{
    // The record carries no value of the caller's; it goes out zeroed.
    flr::flr_reset_seqnum_args record{};
    flr::request(deviceFd, "FlrDriver::resetSeqNum", flr::FLR_RESET_SEQNUM, record);
}

void FlrDriver::getLastError(int* code, std::string* text, bool* flag)
{
    flr::flr_get_last_error_args record{};
    flr::request(deviceFd, "FlrDriver::getLastError", flr::FLR_GET_LAST_ERROR, record);

    if (code != nullptr) {
        *code = record.code;
    }
    if (text != nullptr) {
        // One that fills the field without a NUL is taken whole.
        flr::assignTextFromField(*text, record.text);
    }
    if (flag != nullptr) {
        *flag = record.flag != 0;
    }
}
