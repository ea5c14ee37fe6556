// SPDX-License-Identifier: LGPL-2.1-or-later
#include "RequestDecoder.h"

#include <cerrno>
#include <cstring>

namespace vidersim::wire {
namespace {

DecodeError failure(int error, bool untrusted, const char* reason) { return DecodeError{error, untrusted, reason}; }

// Only the four request types pass. Reply is refused from a client, and a number outside the enum
// also falls through to false.
bool isRequestType(std::uint16_t type)
{
    switch (static_cast<MessageType>(type)) {
    case MessageType::Ioctl:
    case MessageType::EntryDelivered:
    case MessageType::EntryNotDelivered:
    case MessageType::Control:
        return true;
    case MessageType::Reply:
        break;
    }
    return false;
}

} // namespace

DecodeError decodeHeader(const unsigned char* bytes, std::size_t size, MessageHeader& header)
{
    // A short buffer, wrong magic, wrong version or oversized length leaves framing lost
    // (untrusted), since the reader cannot tell where the next message starts.
    if (bytes == nullptr || size < sizeof(MessageHeader)) {
        return failure(EPROTO, true, "short header");
    }
    std::memcpy(&header, bytes, sizeof header);
    if (header.magic != kMagic) {
        return failure(EPROTO, true, "bad magic");
    }
    if (header.version != kVersion) {
        return failure(EPROTO, true, "unsupported version");
    }
    // Lengths first: until they are known to be bounded, nothing after this
    // header can be skipped and the connection cannot go on.
    if (header.recordSize > kMaxRecordSize) {
        return failure(EPROTO, true, "record too long");
    }
    if (header.payloadSize > kMaxPayloadSize) {
        return failure(EPROTO, true, "payload too long");
    }
    // Both lengths are bounded from here on, so later failures are plain EINVAL replies and the
    // reader can skip recordSize + payloadSize bytes.
    if (!isRequestType(header.type)) {
        return failure(EINVAL, false, "unknown message type");
    }
    if (header.reserved != 0 || header.result != 0) {
        return failure(EINVAL, false, "reserved fields set");
    }
    const auto type = static_cast<MessageType>(header.type);
    if (type == MessageType::Ioctl) {
        if ((header.flags & ~kRequestFlags) != 0) {
            return failure(EINVAL, false, "unknown flags");
        }
        const std::uint32_t unreachable = header.flags & kRecordUnreachable;
        // Exactly one of the two record flags may be set, with no other flag beside it: flags 0x1
        // passes, while 0x3, or 0x1 together with kDescriptorAttached, fails.
        if (unreachable != 0) {
            // Nothing was read from the caller: no record, no block, no descriptor.
            if (unreachable == kRecordUnreachable || header.flags != unreachable) {
                return failure(EINVAL, false, "flags beside an unreachable record");
            }
            if (header.recordSize != 0 || header.payloadSize != 0 || header.address != 0) {
                return failure(EINVAL, false, "bytes or an address with an unreachable record");
            }
            // The daemon still sizes the command's record from its number.
            if (_IOC_SIZE(header.command) > kMaxRecordSize) {
                return failure(EINVAL, false, "record too long");
            }
            return {};
        }
        // A readable record must be exactly the size encoded in the command number, so both sides
        // agree on its layout.
        if (header.recordSize != _IOC_SIZE(header.command)) {
            return failure(EINVAL, false, "record size differs from the command's");
        }
        if (header.payloadSize != 0 && header.command != FLR_IOC_INJECT_TWRITE) {
            return failure(EINVAL, false, "payload for a command that takes none");
        }
        // This bound is 64 KiB tighter than the kMaxPayloadSize check above, which also has to
        // admit journal entries in replies.
        if (header.payloadSize > VIDER_TWRITE_MAX_LENGTH) {
            return failure(EINVAL, false, "data block too long");
        }
        if ((header.flags & kDescriptorAttached) != 0 && header.command != FLR_IOC_OPEN_BY_FID) {
            return failure(EINVAL, false, "descriptor for a command that takes none");
        }
        return {};
    }
    // The non-ioctl types use none of the ioctl fields, so each of them must be zero.
    if (header.command != 0 || header.recordSize != 0 || header.flags != 0 || header.address != 0) {
        return failure(EINVAL, false, "fields set that the message type does not use");
    }
    if (type == MessageType::Control) {
        // Control text must be 1..4096 bytes; the two confirmations carry no payload at all.
        if (header.payloadSize == 0 || header.payloadSize > kMaxControlSize) {
            return failure(EINVAL, false, "control text empty or too long");
        }
    } else if (header.payloadSize != 0) {
        return failure(EINVAL, false, "payload on a confirmation");
    }
    return {};
}

DecodeError decodeRequest(const unsigned char* bytes, std::size_t size, DecodedRequest& request)
{
    // Cleared first, so a failed decode leaves no pointers from an earlier call.
    request = DecodedRequest{};
    const DecodeError header = decodeHeader(bytes, size, request.header);
    if (header.error != 0) {
        return header;
    }
    // Both sizes are bounded by decodeHeader: the sum cannot overflow.
    const std::size_t expected = sizeof(MessageHeader) + request.header.recordSize + request.header.payloadSize;
    // The size must match exactly. For example, header 40 + record 16 + payload 0 gives 56: 55
    // bytes is "truncated" and 57 is "beyond". Both lose framing.
    if (size != expected) {
        return failure(EPROTO, true, size < expected ? "truncated message" : "bytes beyond the message");
    }
    const unsigned char* record = bytes + sizeof(MessageHeader);
    const unsigned char* payload = record + request.header.recordSize;
    // A NUL anywhere in the control text is refused, including at its end, so the payload carries
    // no terminator.
    if (static_cast<MessageType>(request.header.type) == MessageType::Control &&
        std::memchr(payload, '\0', request.header.payloadSize) != nullptr) {
        return failure(EINVAL, false, "control text holds a NUL");
    }
    // These point into the caller's `bytes`, not copies, and stay valid only as long as that
    // buffer does.
    request.record = record;
    request.payload = payload;
    return {};
}

} // namespace vidersim::wire
