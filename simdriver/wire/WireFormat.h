// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_WIRE_FORMAT_H
#define VIDERSIM_WIRE_FORMAT_H

// The messages between a client process (the interposer, vider-sim, viderd
// --stop) and viderd over a stream Unix socket. Every message is one fixed
// header in host byte order (client and daemon share the machine), then
// `recordSize` bytes of the ioctl record, then `payloadSize` bytes of payload.
//
// After accepting, the daemon sends one REPLY (command 0): result 0 when the
// client is served, a negated errno (EACCES) when it is refused and closed.

#include <cstddef>
#include <cstdint>

#include "vider_protocol.h"

namespace vidersim::wire {

constexpr std::uint32_t kMagic = 0x4d495356; // "VSIM" read as bytes on little-endian hosts
constexpr std::uint16_t kVersion = 1;

enum class MessageType : std::uint16_t {
    Ioctl = 1,             // one command: record, and for TWRITE its data block
    EntryDelivered = 2,    // the journal entry of the last reply is in the caller's buffer
    EntryNotDelivered = 3, // it could not be written there: the entry goes back
    Control = 4,           // text: fault, clear-faults, status, stop
    Reply = 5,             // the daemon's answer to any of the above
};

// Request flags (IOCTL). A record the caller's memory does not give up is
// sent as one of the first two flags alone, without record bytes
// (recordSize 0): the daemon answers EFAULT before any effect, as the driver
// does, and neither side has to agree on bytes that were never read.
constexpr std::uint32_t kRecordUnreadable = 0x1;  // the record could not be read
constexpr std::uint32_t kRecordUnwritable = 0x2;  // the answer could not be written back
constexpr std::uint32_t kRecordUnreachable = kRecordUnreadable | kRecordUnwritable;
constexpr std::uint32_t kPayloadUnreadable = 0x4; // the TWRITE block could not be read
constexpr std::uint32_t kDescriptorAttached = 0x8; // OPEN_BY_FID's fd travels as SCM_RIGHTS
constexpr std::uint32_t kRequestFlags = kRecordUnreadable | kRecordUnwritable | kPayloadUnreadable | kDescriptorAttached;

// Reply flags: the payload is a journal entry for the caller's buffer at
// `address`; the daemon waits for ENTRY_DELIVERED or ENTRY_NOT_DELIVERED.
constexpr std::uint32_t kAwaitConfirmation = 0x1;

struct MessageHeader {
    std::uint32_t magic;
    std::uint16_t version;
    std::uint16_t type;        // MessageType
    std::uint32_t command;     // the ioctl number (IOCTL), else 0
    std::uint32_t recordSize;  // IOCTL: _IOC_SIZE(command), 0 for an unreachable record; record bytes in a reply
    std::uint32_t payloadSize;
    std::uint32_t flags;
    std::int32_t result;       // replies: >= 0, or a negated errno
    std::uint32_t reserved;    // 0
    std::uint64_t address;     // IOCTL: where the TWRITE block was read; reply: where the payload goes
};
static_assert(sizeof(MessageHeader) == 40, "the header has no padding");

constexpr std::size_t kMaxRecordSize = 4096;
constexpr std::size_t kMaxControlSize = 4096;
// A TWRITE block, or a journal entry holding one with its header and text.
constexpr std::size_t kMaxPayloadSize = VIDER_TWRITE_MAX_LENGTH + 64 * 1024;

inline MessageHeader makeHeader(MessageType type)
{
    MessageHeader header{};
    header.magic = kMagic;
    header.version = kVersion;
    header.type = static_cast<std::uint16_t>(type);
    return header;
}

} // namespace vidersim::wire

#endif
