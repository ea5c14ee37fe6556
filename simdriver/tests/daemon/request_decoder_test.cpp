// SPDX-License-Identifier: LGPL-2.1-or-later
// The request decoder over bytes: what it accepts, and for what it gives
// which error and whether the framing can still be trusted.

#include <gtest/gtest.h>

#include <ostream>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "RequestDecoder.h"

namespace vidersim::wire {
namespace {

// Builds one request as the raw header bytes followed by bodySize filler bytes of 0x11, so no body
// byte is zero unless a case sets one. For example, a NOOP with bodySize 16 gives
// sizeof(MessageHeader) + 16 bytes.
std::vector<unsigned char> message(const MessageHeader& header, std::size_t bodySize)
{
    std::vector<unsigned char> bytes(sizeof header + bodySize, 0x11);
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

// Starts from a header that agrees with its command: recordSize is the argument size that
// _IOC_SIZE reads out of the command number. Each case then changes only the field it tests.
MessageHeader ioctlHeader(std::uint32_t command)
{
    MessageHeader header = makeHeader(MessageType::Ioctl);
    header.command = command;
    header.recordSize = _IOC_SIZE(command);
    return header;
}

// One input and its expected verdict. error is the errno the decoder must give, 0 to accept.
// untrusted says whether the framing may no longer be relied on; in this table it is true exactly
// for the EPROTO cases.
struct Case {
    const char* name;
    // Built when the test runs, so each case gets its own buffer.
    std::function<std::vector<unsigned char>()> bytes;
    int error;
    bool untrusted;
};

// Parameters print by name, not by their bytes.
void PrintTo(const Case& value, std::ostream* out) { *out << value.name; }

// A Control message whose payload is size bytes long. Every other field is left as makeHeader sets
// it.
MessageHeader controlHeader(std::uint32_t size)
{
    MessageHeader header = makeHeader(MessageType::Control);
    header.payloadSize = size;
    return header;
}

// Three groups of cases. First, inputs that are accepted. Then EPROTO cases, where the bytes
// themselves cannot be framed: empty, short, bad magic or version, impossible sizes, or a body one
// byte short or long. Last, EINVAL cases, where the framing holds but the content is refused.
const Case kCases[] = {
    {"Noop", [] { return message(ioctlHeader(FLR_IOC_INJECT_NOOP), 16); }, 0, false},
    {"TwriteWithBlock",
     [] {
         // The body is the 56-byte record these cases use for TWRITE, then the 100-byte block that
         // payloadSize announces: 56 + 100 = 156 bytes after the header.
         MessageHeader header = ioctlHeader(FLR_IOC_INJECT_TWRITE);
         header.payloadSize = 100;
         return message(header, 56 + 100);
     },
     0, false},
    {"Control", [] { return message(controlHeader(6), 6); }, 0, false},
    {"Empty", [] { return std::vector<unsigned char>(); }, EPROTO, true},
    {"ShortHeader", [] { return std::vector<unsigned char>(20, 0); }, EPROTO, true},
    {"BadMagic",
     [] {
         MessageHeader header = ioctlHeader(FLR_IOC_INJECT_NOOP);
         // A zero magic has to be refused from the header alone.
         header.magic = 0;
         return message(header, 16);
     },
     EPROTO, true},
    {"BadVersion",
     [] {
         MessageHeader header = ioctlHeader(FLR_IOC_INJECT_NOOP);
         // A version the decoder does not take. Everything else in the message stays valid.
         header.version = 2;
         return message(header, 16);
     },
     EPROTO, true},
    {"HugeRecord",
     [] {
         MessageHeader header = ioctlHeader(FLR_IOC_INJECT_NOOP);
         // A record size that cannot fit any buffer, with no body sent. The decoder has to reject
         // it from the header without reaching past the bytes it was given.
         header.recordSize = 0xffffffffU;
         return message(header, 0);
     },
     EPROTO, true},
    {"HugePayload",
     [] {
         MessageHeader header = ioctlHeader(FLR_IOC_INJECT_TWRITE);
         // A block size of 2^31, sent with only the 56-byte record. The sizes claim far more than
         // arrived.
         header.payloadSize = 0x80000000U;
         return message(header, 56);
     },
     EPROTO, true},
    {"Truncated", [] { return message(ioctlHeader(FLR_IOC_INJECT_NOOP), 15); }, EPROTO, true},
    {"TrailingBytes", [] { return message(ioctlHeader(FLR_IOC_INJECT_NOOP), 17); }, EPROTO, true},
    {"ReplyFromClient",
     [] {
         MessageHeader header = ioctlHeader(FLR_IOC_INJECT_NOOP);
         // Well framed, but a Reply is not a type a client sends. It is refused with EINVAL, and
         // the framing stays trusted.
         header.type = static_cast<std::uint16_t>(MessageType::Reply);
         return message(header, 16);
     },
     EINVAL, false},
    {"RecordSizeDisagrees",
     [] {
         MessageHeader header = ioctlHeader(FLR_IOC_INJECT_NOOP);
         // Record and body agree (24 bytes each), so the framing holds. But 24 is not the size the
         // NOOP command encodes, so the result is EINVAL, not EPROTO.
         header.recordSize = 24;
         return message(header, 24);
     },
     EINVAL, false},
    {"PayloadOnNoop",
     [] {
         MessageHeader header = ioctlHeader(FLR_IOC_INJECT_NOOP);
         // 20 = 16 record bytes + 4 block bytes, so the framing is consistent. NOOP takes no
         // block, so the payload is refused.
         header.payloadSize = 4;
         return message(header, 20);
     },
     EINVAL, false},
    {"TwriteBlockBeyondLimit",
     [] {
         MessageHeader header = ioctlHeader(FLR_IOC_INJECT_TWRITE);
         // One byte over VIDER_TWRITE_MAX_LENGTH, with the body still matching the header exactly.
         header.payloadSize = VIDER_TWRITE_MAX_LENGTH + 1;
         return message(header, 56 + VIDER_TWRITE_MAX_LENGTH + 1);
     },
     EINVAL, false},
    {"UnknownFlag",
     [] {
         MessageHeader header = ioctlHeader(FLR_IOC_INJECT_NOOP);
         // A flag bit the decoder does not know.
         header.flags = 0x100;
         return message(header, 16);
     },
     EINVAL, false},
    {"DescriptorOnNoop",
     [] {
         MessageHeader header = ioctlHeader(FLR_IOC_INJECT_NOOP);
         // A descriptor announced on a command that takes none.
         header.flags = kDescriptorAttached;
         return message(header, 16);
     },
     EINVAL, false},
    {"UnreachableRecordWithoutBytes",
     [] {
         // With kRecordUnreadable and recordSize 0, no record bytes travel, and the request is
         // accepted. The pointer checks below then expect record, payload and buffer end all to be
         // the same address.
         MessageHeader header = ioctlHeader(FLR_IOC_START_FS);
         header.flags = kRecordUnreadable;
         header.recordSize = 0;
         return message(header, 0);
     },
     0, false},
    {"UnwritableRecordWithoutBytes",
     [] {
         // The same for a record the daemon cannot write back.
         MessageHeader header = ioctlHeader(FLR_IOC_GET_LAST_ERROR);
         header.flags = kRecordUnwritable;
         header.recordSize = 0;
         return message(header, 0);
     },
     0, false},
    {"UnreachableRecordWithBytes",
     [] {
         MessageHeader header = ioctlHeader(FLR_IOC_START_FS);
         header.flags = kRecordUnreadable;
         // Says the record cannot be read, yet sends its full bytes. The flag and the size
         // contradict each other.
         return message(header, header.recordSize);
     },
     EINVAL, false},
    {"UnreachableRecordWithBlock",
     [] {
         // An unreadable record combined with an 8-byte block.
         MessageHeader header = ioctlHeader(FLR_IOC_INJECT_TWRITE);
         header.flags = kRecordUnreadable;
         header.recordSize = 0;
         header.payloadSize = 8;
         return message(header, 8);
     },
     EINVAL, false},
    {"UnreachableRecordWithDescriptor",
     [] {
         MessageHeader header = ioctlHeader(FLR_IOC_OPEN_BY_FID);
         // An unwritable record combined with a descriptor.
         header.flags = kRecordUnwritable | kDescriptorAttached;
         header.recordSize = 0;
         return message(header, 0);
     },
     EINVAL, false},
    {"RecordBothUnreadableAndUnwritable",
     [] {
         MessageHeader header = ioctlHeader(FLR_IOC_STAT_FS);
         // kRecordUnreachable set on its own is refused, even with no record bytes.
         header.flags = kRecordUnreachable;
         header.recordSize = 0;
         return message(header, 0);
     },
     EINVAL, false},
    {"UnreachableRecordLargerThanAnyRecord",
     [] {
         // Command 99 encodes a size of kMaxRecordSize + 1. Even sent as unreadable with no bytes,
         // its size is over the limit.
         MessageHeader header = ioctlHeader(_IOW(VIDER_IOCTL_TYPE, 99, char[kMaxRecordSize + 1]));
         header.flags = kRecordUnreadable;
         header.recordSize = 0;
         return message(header, 0);
     },
     EINVAL, false},
    {"ControlTooLong", [] { return message(controlHeader(kMaxControlSize + 1), kMaxControlSize + 1); }, EINVAL, false},
    {"ControlWithNul",
     [] {
         // Only the last of the four payload bytes becomes zero. The 0x11 filler keeps the others
         // nonzero.
         std::vector<unsigned char> bytes = message(controlHeader(4), 4);
         bytes.back() = 0;
         return bytes;
     },
     EINVAL, false},
    {"ConfirmationWithPayload",
     [] {
         // A delivery confirmation carries no payload, so a single byte is enough to refuse it.
         MessageHeader header = makeHeader(MessageType::EntryDelivered);
         header.payloadSize = 1;
         return message(header, 1);
     },
     EINVAL, false},
};

// Parameterized over kCases.
class Decoding : public ::testing::TestWithParam<Case> {
};

TEST_P(Decoding, GivesTheExpectedVerdict)
{
    // The buffer stays alive for the whole test, because the decoded pointers are checked against
    // it.
    const std::vector<unsigned char> bytes = GetParam().bytes();
    DecodedRequest request;
    // On failure, the reason string is attached to each failed expectation.
    const DecodeError error = decodeRequest(bytes.data(), bytes.size(), request);
    EXPECT_EQ(error.error, GetParam().error) << error.reason;
    EXPECT_EQ(error.untrusted, GetParam().untrusted) << error.reason;
    // On acceptance, the decoded pointers must point into the input itself: record straight after
    // the header, payload straight after the record, and payload ending exactly at the buffer's
    // end. For TwriteWithBlock that is a payload 56 bytes past the record, running 100 bytes to
    // the end.
    if (GetParam().error == 0) {
        EXPECT_EQ(request.record, bytes.data() + sizeof(MessageHeader));
        EXPECT_EQ(request.payload, request.record + request.header.recordSize);
        EXPECT_EQ(request.payload + request.header.payloadSize, bytes.data() + bytes.size());
    }
}

// Test names come from Case::name.
INSTANTIATE_TEST_SUITE_P(Cases, Decoding, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
} // namespace vidersim::wire
