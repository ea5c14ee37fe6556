// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_REQUEST_DECODER_H
#define VIDERSIM_REQUEST_DECODER_H

// Validation of what a client sends, over bytes only: the daemon decides
// from it whether to answer, to answer with an error, or to close a
// connection whose framing can no longer be trusted. Nothing here allocates,
// so a hostile length costs nothing.

#include <cstddef>
#include <cstdint>

#include "WireFormat.h"

namespace vidersim::wire {

struct DecodeError {
    int error = 0;              // errno for the error reply; 0: none
    bool untrusted = false;     // framing lost: reply, then close the connection
    const char* reason = "";
};

// The header alone (the first sizeof(MessageHeader) bytes). When it passes,
// or fails with `untrusted` false, recordSize + payloadSize bytes follow it
// and are bounded by the limits, so the reader can skip them. An IOCTL that
// passes has a command whose record fits kMaxRecordSize, and carries that
// record whole or, flagged unreachable, no record bytes at all.
DecodeError decodeHeader(const unsigned char* bytes, std::size_t size, MessageHeader& header);

struct DecodedRequest {
    MessageHeader header{};
    const unsigned char* record = nullptr; // header.recordSize bytes
    const unsigned char* payload = nullptr; // header.payloadSize bytes
};

// One whole message: header, record and payload, exactly `size` bytes.
DecodeError decodeRequest(const unsigned char* bytes, std::size_t size, DecodedRequest& request);

} // namespace vidersim::wire

#endif
