// SPDX-License-Identifier: LGPL-2.1-or-later
// Feeds arbitrary bytes to the daemon's request decoder, as a hostile or
// broken client could send them, and checks what must hold whatever arrives:
// - nothing crashes or reads outside the input (AddressSanitizer), and no
//   length in the input makes it allocate (there is nothing to allocate);
// - a request it accepts lies exactly within the input, with sizes within
//   the limits and a record the size of its command's (none at all, for a
//   record flagged unreachable, of a command whose record fits the limit);
// - a verdict on the header alone agrees with the one on the whole message.

#include <sys/ioctl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "RequestDecoder.h"

namespace {

[[noreturn]] void violated(const char* what)
{
    std::fprintf(stderr, "request decoder: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vidersim::wire;
    DecodedRequest request;
    const DecodeError error = decodeRequest(data, size, request);
    MessageHeader header{};
    const DecodeError headerError = decodeHeader(data, size, header);
    if (headerError.error != 0 && (error.error != headerError.error || error.untrusted != headerError.untrusted)) {
        violated("the whole message's verdict differs from the header's");
    }
    if (error.error != 0) {
        if (request.record != nullptr || request.payload != nullptr) {
            violated("a refused request points into the input");
        }
        return 0;
    }
    const MessageHeader& accepted = request.header;
    if (accepted.recordSize > kMaxRecordSize || accepted.payloadSize > kMaxPayloadSize) {
        violated("accepted sizes beyond the limits");
    }
    if (request.record != data + sizeof(MessageHeader) ||
        request.payload + accepted.payloadSize != data + size ||
        request.payload != request.record + accepted.recordSize) {
        violated("accepted request does not lie exactly within the input");
    }
    if (accepted.type == static_cast<std::uint16_t>(MessageType::Ioctl)) {
        const bool unreachable = (accepted.flags & kRecordUnreachable) != 0;
        if (accepted.recordSize != (unreachable ? 0 : _IOC_SIZE(accepted.command))) {
            violated("accepted record differs from its command's size");
        }
        if (_IOC_SIZE(accepted.command) > kMaxRecordSize) {
            violated("accepted command whose record exceeds the limit");
        }
        if (unreachable && (accepted.payloadSize != 0 || accepted.flags != (accepted.flags & kRecordUnreachable))) {
            violated("accepted unreachable record with something the caller's memory gave");
        }
    }
    return 0;
}
