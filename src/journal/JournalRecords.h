// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLR_JOURNAL_RECORDS_H
#define FLR_JOURNAL_RECORDS_H

// Request records and commands of the change journal: reading, resetting,
// last error, and the five injections. Host byte order, natural alignment;
// gaps are declared so that a value-initialised record is zero in every byte.

#include <cstddef>
#include <cstdint>

#include "FlrDriver.h"
#include "driver/DeviceProtocol.h"

namespace flr {

// resetSeqNum sends this record value-initialised, so value always goes out zero. As _IOW, it
// travels only from the process to the driver.
struct flr_reset_seqnum_args {
    std::uint32_t value;
};
static_assert(sizeof(flr_reset_seqnum_args) == 4);

// getNextJournalEntry writes every field before each attempt: buffer_size is the current capacity,
// gap is zero, and buffer is the caller's buffer address widened to 64 bits. The address field's
// width therefore does not depend on the process's pointer width.
struct flr_get_next_journal_entry_args {
    std::int32_t buffer_size;
    // Explicit padding that puts buffer at offset 8. It is set to zero, so no stray stack byte
    // reaches the driver.
    std::uint32_t gap;
    std::uint64_t buffer;
};
// These asserts pin the layout the driver reads. A changed field type fails the build instead of
// silently moving an offset.
static_assert(sizeof(flr_get_next_journal_entry_args) == 16);
static_assert(offsetof(flr_get_next_journal_entry_args, buffer_size) == 0);
static_assert(offsetof(flr_get_next_journal_entry_args, buffer) == 8);

// Both values occupy 8-byte slots at 0 and 8, with no padding. As _IOR, the record is copied from
// the driver back to the process.
struct flr_inject_noop_args {
    std::uint64_t value0;
    std::uint64_t value1;
};
static_assert(sizeof(flr_inject_noop_args) == 16);
static_assert(offsetof(flr_inject_noop_args, value0) == 0);
static_assert(offsetof(flr_inject_noop_args, value1) == 8);

// A text of 128 bytes starting at 8 ends at 136, which is already 8-aligned, so value needs no
// padding before it.
inline constexpr std::size_t kSnapTextSize = 128;

// Declared _IOWR: the record is sent to the driver and copied back, so result at 144 can carry the
// driver's answer.
struct flr_inject_snap_args {
    std::uint64_t fs_id;
    char text[kSnapTextSize];
    std::int64_t value;
    std::uint64_t result;
};
static_assert(sizeof(flr_inject_snap_args) == 152);
static_assert(offsetof(flr_inject_snap_args, fs_id) == 0);
static_assert(offsetof(flr_inject_snap_args, text) == 8);
static_assert(offsetof(flr_inject_snap_args, value) == 136);
static_assert(offsetof(flr_inject_snap_args, result) == 144);

inline constexpr std::size_t kLastErrorTextSize = 512;

// getLastError sends this record zeroed and reads it back. code is copied as it is, and flag is
// reported as true for any nonzero value. A text that fills all 512 bytes without a NUL is taken
// whole.
struct flr_get_last_error_args {
    std::int32_t flag;
    std::int32_t code;
    char text[kLastErrorTextSize];
};
static_assert(sizeof(flr_get_last_error_args) == 520);
static_assert(offsetof(flr_get_last_error_args, flag) == 0);
static_assert(offsetof(flr_get_last_error_args, code) == 4);
static_assert(offsetof(flr_get_last_error_args, text) == 8);

inline constexpr std::size_t kStubTextSize = 256;

// The offsets show that fid occupies bytes 8 to 31, so the 256-byte text runs from 32 to 287.
struct flr_inject_stub_args {
    std::uint64_t fs_id;
    fsf_fid fid;
    char text[kStubTextSize];
};
static_assert(sizeof(flr_inject_stub_args) == 288);
static_assert(offsetof(flr_inject_stub_args, fs_id) == 0);
static_assert(offsetof(flr_inject_stub_args, fid) == 8);
static_assert(offsetof(flr_inject_stub_args, text) == 32);

// This is the stub record without its text: fs_id and fid only, 32 bytes.
struct flr_inject_unstub_args {
    std::uint64_t fs_id;
    fsf_fid fid;
};
static_assert(sizeof(flr_inject_unstub_args) == 32);
static_assert(offsetof(flr_inject_unstub_args, fs_id) == 0);
static_assert(offsetof(flr_inject_unstub_args, fid) == 8);

// The length stands before the data address, the reverse of the method's
// parameter order.
struct flr_inject_twrite_args {
    std::uint64_t fs_id;
    fsf_fid fid;
    // value64 follows fid at 32. length sits at 40, and gap fills 44 to 47.
    std::uint64_t value64;
    std::int32_t length;
    // Without this padding, data would still land at 48, but on compiler-inserted padding whose
    // bytes would not be zero in a value-initialised record.
    std::uint32_t gap;
    std::uint64_t data;
};
static_assert(sizeof(flr_inject_twrite_args) == 56);
static_assert(offsetof(flr_inject_twrite_args, fs_id) == 0);
static_assert(offsetof(flr_inject_twrite_args, fid) == 8);
static_assert(offsetof(flr_inject_twrite_args, value64) == 32);
static_assert(offsetof(flr_inject_twrite_args, length) == 40);
static_assert(offsetof(flr_inject_twrite_args, data) == 48);

// Each Command pairs the name used in failure messages, such as the "... ioctl() not issued" text,
// with the request number. The number is built from kIoctlType, the sequence numbers 3 to 10, the
// direction and the record's size.
inline constexpr Command<flr_reset_seqnum_args> FLR_RESET_SEQNUM{"FLR_RESET_SEQNUM",
                                                                _IOW(kIoctlType, 3, flr_reset_seqnum_args)};
// Both directions are used: getNextJournalEntry reads E2BIG and EAGAIN from this request, growing
// the buffer and retrying on E2BIG.
inline constexpr Command<flr_get_next_journal_entry_args> FLR_GET_NEXT_JOURNAL_ENTRY{
    "FLR_GET_NEXT_JOURNAL_ENTRY", _IOWR(kIoctlType, 4, flr_get_next_journal_entry_args)};
inline constexpr Command<flr_inject_noop_args> FLR_INJECT_NOOP{"FLR_INJECT_NOOP",
                                                              _IOR(kIoctlType, 5, flr_inject_noop_args)};
inline constexpr Command<flr_inject_snap_args> FLR_INJECT_SNAP{"FLR_INJECT_SNAP",
                                                              _IOWR(kIoctlType, 6, flr_inject_snap_args)};
// Read-only: the driver fills flag, code and text.
inline constexpr Command<flr_get_last_error_args> FLR_GET_LAST_ERROR{"FLR_GET_LAST_ERROR",
                                                                    _IOR(kIoctlType, 7, flr_get_last_error_args)};
inline constexpr Command<flr_inject_stub_args> FLR_INJECT_STUB{"FLR_INJECT_STUB",
                                                              _IOW(kIoctlType, 8, flr_inject_stub_args)};
inline constexpr Command<flr_inject_unstub_args> FLR_INJECT_UNSTUB{"FLR_INJECT_UNSTUB",
                                                                  _IOW(kIoctlType, 9, flr_inject_unstub_args)};
inline constexpr Command<flr_inject_twrite_args> FLR_INJECT_TWRITE{"FLR_INJECT_TWRITE",
                                                                  _IOW(kIoctlType, 10, flr_inject_twrite_args)};

} // namespace flr

#endif
