// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Connection.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "ControlCommands.h"
#include "MessageReader.h"
#include "RequestCaller.h"
#include "RequestDecoder.h"
#include "StreamIo.h"
#include "UniqueFd.h"
#include "WireFormat.h"

namespace vidersim::daemon {
namespace {

using wire::MessageHeader;
using wire::MessageType;

enum class Next { Continue, Close };

Next replyError(int fd, std::uint32_t command, int error)
{
    MessageHeader reply = wire::makeHeader(MessageType::Reply);
    reply.command = command;
    reply.result = -error;
    return wire::sendMessage(fd, reply, nullptr, nullptr) == 0 ? Next::Continue : Next::Close;
}

// After a journal entry went out: the client says whether it reached the
// caller's buffer. Anything but "delivered" puts it back at the head of the
// journal, so that an entry is never lost with a client that died.
Next awaitConfirmation(DriverModel& model, MessageReader& reader, const std::vector<unsigned char>& entry)
{
    // Exactly the confirmation: the client's next request may follow it at once.
    const ssize_t got = reader.fill(sizeof(MessageHeader), false);
    MessageHeader header{};
    const bool whole = got >= static_cast<ssize_t>(sizeof(MessageHeader));
    const wire::DecodeError error =
        whole ? wire::decodeHeader(reader.data(), sizeof(MessageHeader), header) : wire::DecodeError{EPIPE};
    // Only the header is taken: what follows it is read as the next message.
    const bool taken = whole && reader.finish(sizeof(MessageHeader)) == 0;
    if (taken && error.error == 0 && header.type == static_cast<std::uint16_t>(MessageType::EntryDelivered)) {
        return Next::Continue;
    }
    const bool refusedByCaller =
        taken && error.error == 0 && header.type == static_cast<std::uint16_t>(MessageType::EntryNotDelivered);
    model.returnEntry(entry, refusedByCaller);
    return refusedByCaller ? Next::Continue : Next::Close;
}

Next runIoctl(DriverModel& model, int fd, MessageReader& reader, const wire::DecodedRequest& request, int passedFd)
{
    const MessageHeader& header = request.header;
    alignas(16) unsigned char record[wire::kMaxRecordSize];
    const std::size_t size = _IOC_SIZE(header.command);
    // A record the caller does not send (the driver only answers in it)
    // starts zeroed, as the module's does; so does one that could not be
    // reached, which travels without bytes and is refused before use.
    if ((_IOC_DIR(header.command) & _IOC_WRITE) != 0 && header.recordSize == size) {
        std::memcpy(record, request.record, size);
    } else {
        std::memset(record, 0, size);
    }
    RecordAccess access = RecordAccess::Whole;
    if ((header.flags & wire::kRecordUnreadable) != 0) {
        access = RecordAccess::Unreadable;
    } else if ((header.flags & wire::kRecordUnwritable) != 0) {
        access = RecordAccess::Unwritable;
    }
    const bool blockSent = (header.flags & wire::kPayloadUnreadable) == 0;
    RequestCaller caller(fd, header.address, blockSent ? request.payload : nullptr, header.payloadSize,
                         (header.flags & wire::kDescriptorAttached) != 0 ? passedFd : -1);
    const int result = model.execute(header.command, record, caller, access);

    MessageHeader reply = wire::makeHeader(MessageType::Reply);
    reply.command = header.command;
    reply.result = result;
    const bool answers = (_IOC_DIR(header.command) & _IOC_READ) != 0;
    if (result >= 0 && answers) {
        reply.recordSize = static_cast<std::uint32_t>(size);
    }
    const bool entry = result >= 0 && header.command == FLR_IOC_GET_NEXT_JOURNAL_ENTRY && caller.wrote();
    if (entry) {
        reply.payloadSize = static_cast<std::uint32_t>(caller.written().size());
        reply.address = caller.writtenAddress();
        reply.flags = wire::kAwaitConfirmation;
    }
    if (wire::sendMessage(fd, reply, record, entry ? caller.written().data() : nullptr) != 0) {
        if (entry) {
            model.returnEntry(caller.written(), false);
        }
        return Next::Close;
    }
    return entry ? awaitConfirmation(model, reader, caller.written()) : Next::Continue;
}

Next runControlText(DriverModel& model, int fd, const wire::DecodedRequest& request,
                    const std::function<void()>& requestStop)
{
    const std::string text(reinterpret_cast<const char*>(request.payload), request.header.payloadSize);
    ControlOutcome outcome = runControl(model, text);
    if (outcome.text.size() > wire::kMaxPayloadSize) {
        outcome.text.resize(wire::kMaxPayloadSize);
    }
    MessageHeader reply = wire::makeHeader(MessageType::Reply);
    reply.result = outcome.result;
    reply.payloadSize = static_cast<std::uint32_t>(outcome.text.size());
    const int sent = wire::sendMessage(fd, reply, nullptr, outcome.text.data());
    if (outcome.stop) {
        requestStop();
    }
    return sent == 0 ? Next::Continue : Next::Close;
}

// Whether the client has closed its end: a process killed after sending a
// command, before this thread read it. Its command is dropped rather than
// run after its parent saw it gone, as the kernel finishes a killed
// process's ioctl before its death can be seen. (No client closes its end
// while it waits for an answer.)
bool clientGone(int fd)
{
    pollfd peer{fd, POLLRDHUP, 0};
    return ::poll(&peer, 1, 0) == 1 && (peer.revents & (POLLRDHUP | POLLHUP)) != 0;
}

Next serveOne(DriverModel& model, int fd, MessageReader& reader, const std::function<void()>& requestStop)
{
    const ssize_t got = reader.fill(sizeof(MessageHeader));
    if (got < static_cast<ssize_t>(sizeof(MessageHeader))) {
        return Next::Close; // end of stream, or a client gone mid-header
    }
    MessageHeader header{};
    const wire::DecodeError headerError = wire::decodeHeader(reader.data(), sizeof(MessageHeader), header);
    if (headerError.untrusted) {
        replyError(fd, header.command, headerError.error);
        return Next::Close;
    }
    // Bounded by decodeHeader, whatever the header asked for.
    const std::size_t size = sizeof(MessageHeader) + header.recordSize + header.payloadSize;
    if (headerError.error != 0) {
        if (reader.finish(size) != 0) {
            return Next::Close;
        }
        return replyError(fd, header.command, headerError.error);
    }
    if (reader.fill(size) < static_cast<ssize_t>(size)) {
        return Next::Close; // a client gone mid-message
    }
    wire::DecodedRequest request;
    const wire::DecodeError error = wire::decodeRequest(reader.data(), size, request);
    // Taken off the stream before it runs, so that a confirmation is read
    // after it; its bytes stay where they are until the next read, which
    // comes only once the command no longer needs them.
    const vidersim::UniqueFd passed = reader.takeDescriptor();
    if (reader.finish(size) != 0) {
        return Next::Close;
    }
    if (error.error != 0) {
        const Next next = replyError(fd, header.command, error.error);
        return error.untrusted ? Next::Close : next;
    }
    switch (static_cast<MessageType>(header.type)) {
    case MessageType::Ioctl:
        return clientGone(fd) ? Next::Close : runIoctl(model, fd, reader, request, passed.get());
    case MessageType::Control:
        return runControlText(model, fd, request, requestStop);
    case MessageType::EntryDelivered:
    case MessageType::EntryNotDelivered:
    case MessageType::Reply:
        break;
    }
    // A confirmation when no entry is out.
    return replyError(fd, 0, EPROTO);
}

} // namespace

void serveConnection(DriverModel& model, int fd, const std::function<void()>& requestStop)
{
    MessageReader reader(fd);
    while (serveOne(model, fd, reader, requestStop) == Next::Continue) {
    }
}

} // namespace vidersim::daemon
