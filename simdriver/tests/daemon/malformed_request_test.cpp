// SPDX-License-Identifier: LGPL-2.1-or-later
// What a client that does not follow the wire format, or dies halfway, can
// do to the daemon: end its own connection, never the daemon's service.

#include <gtest/gtest.h>

#include <ostream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "DaemonFixture.h"
#include "StreamIo.h"

namespace vidersim::test {
namespace {

using wire::MessageHeader;
using wire::MessageType;

// Builds a well-formed INJECT_NOOP request header. Every case below starts from it and breaks one
// thing, so each failure has a single cause.
MessageHeader noopHeader()
{
    MessageHeader header = wire::makeHeader(MessageType::Ioctl);
    header.command = FLR_IOC_INJECT_NOOP;
    header.recordSize = sizeof(flr_inject_noop_args);
    return header;
}

struct Malformed {
    const char* name;
    // Writes the faulty message on the client's connection. It runs before any reply is read.
    std::function<void(RawClient&)> send;
    int error;   // the error reply expected; 0: none, the connection just ends
    bool closed; // the daemon closes the connection after it
};

// Parameters print by name, not by their bytes.
void PrintTo(const Malformed& value, std::ostream* out) { *out << value.name; }

// An all-zero record as large as the wire format allows, so any record size a case names can be
// read from it.
const unsigned char kZeros[wire::kMaxRecordSize] = {};

const Malformed kCases[] = {
    {"ShortHeaderThenEnd",
     [](RawClient& client) {
         const MessageHeader header = noopHeader();
         // Ten bytes are fewer than a header; the write-side shutdown then gives the daemon end of
         // stream mid-header. No reply is expected, only the close.
         client.sendBytes(&header, 10);
         ::shutdown(client.fd(), SHUT_WR);
     },
     0, true},
    {"BadMagic",
     [](RawClient& client) {
         MessageHeader header = noopHeader();
         // Flipping the lowest bit makes the magic wrong whatever its value. This is a framing
         // error, so the daemon answers EPROTO and drops the connection.
         header.magic ^= 1;
         client.send(header, kZeros);
     },
     EPROTO, true},
    {"BadVersion",
     [](RawClient& client) {
         MessageHeader header = noopHeader();
         header.version = 99;
         client.send(header, kZeros);
     },
     EPROTO, true},
    {"UnknownCommand",
     [](RawClient& client) {
         MessageHeader header = noopHeader();
         // A command number the daemon does not know, with a valid record. It is refused like an
         // unknown ioctl, and the connection stays usable.
         header.command = _IOWR(VIDER_IOCTL_TYPE, 99, flr_inject_noop_args);
         client.send(header, kZeros);
     },
     ENOTTY, false},
    {"RecordSizeMismatch",
     [](RawClient& client) {
         MessageHeader header = noopHeader();
         // A record size that does not match the command's argument struct is EINVAL, and the
         // stream stays in step.
         header.recordSize = 8;
         client.send(header, kZeros);
     },
     EINVAL, false},
    {"UnknownType",
     [](RawClient& client) {
         MessageHeader header = noopHeader();
         header.type = 77;
         client.send(header, kZeros);
     },
     EINVAL, false},
    {"HugePayloadLength",
     [](RawClient& client) {
         MessageHeader header = noopHeader();
         // The length is near 4 GiB, and only header and record are sent. The EPROTO reply must
         // come without the daemon waiting for, or reserving room for, the payload.
         header.payloadSize = 0xfffffff0U;
         client.sendBytes(&header, sizeof header);
         client.sendBytes(kZeros, header.recordSize);
     },
     EPROTO, true},
    {"TruncatedThenClosed",
     [](RawClient& client) {
         const MessageHeader header = noopHeader();
         client.sendBytes(&header, sizeof header);
         // Only four record bytes follow the header before end of stream, so the message stops
         // inside its record.
         client.sendBytes(kZeros, 4);
         ::shutdown(client.fd(), SHUT_WR);
     },
     0, true},
    {"ConfirmationWithoutEntry",
     [](RawClient& client) { client.send(wire::makeHeader(MessageType::EntryDelivered)); }, EPROTO, false},
};

class MalformedRequest : public DaemonTest, public ::testing::WithParamInterface<Malformed> {
};

// The bystander connects first and stays connected through the faulty client's session. Its NOOP
// at the end shows that the daemon's service as a whole went on.
TEST_P(MalformedRequest, EndsOnlyItsOwnConnection)
{
    RawClient bystander(socket_);
    RawClient client(socket_);
    ASSERT_TRUE(bystander.connected());
    ASSERT_TRUE(client.connected());

    GetParam().send(client);
    if (GetParam().error != 0) {
        const Reply reply = client.receive();
        ASSERT_TRUE(reply.received);
        EXPECT_EQ(reply.header.result, -GetParam().error);
        // An error reply never carries a record back.
        EXPECT_TRUE(reply.record.empty());
    }
    if (GetParam().closed) {
        EXPECT_TRUE(client.closedByDaemon());
    } else {
        // For cases where the connection stays open, a normal NOOP right after the error shows the
        // daemon is still reading message boundaries correctly.
        flr_inject_noop_args noop{};
        EXPECT_EQ(client.command(FLR_IOC_INJECT_NOOP, &noop, sizeof noop).header.result, 0);
    }
    flr_inject_noop_args noop{};
    const Reply served = bystander.command(FLR_IOC_INJECT_NOOP, &noop, sizeof noop);
    EXPECT_TRUE(served.received);
    EXPECT_EQ(served.header.result, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedRequest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Malformed>& info) { return std::string(info.param.name); });

TEST_F(DaemonTest, UnreachableRecordIsRefusedWithoutItsBytes)
{
    RawClient client(socket_);
    struct Case {
        std::uint32_t command;
        std::uint32_t flag;
        const char* reason;
    };
    // The flags tell the daemon that the client could not read, or could not write, the record. No
    // record bytes are sent, and the daemon must not expect any.
    const Case cases[] = {
        {FLR_IOC_START_FS, wire::kRecordUnreadable, "the request record could not be read"},
        {FLR_IOC_INJECT_NOOP, wire::kRecordUnwritable, "the request record cannot be written"},
    };
    for (const Case& item : cases) {
        MessageHeader header = wire::makeHeader(MessageType::Ioctl);
        header.command = item.command;
        header.flags = item.flag;
        ASSERT_TRUE(client.send(header));
        const Reply refused = client.receive();
        ASSERT_TRUE(refused.received);
        EXPECT_EQ(refused.header.result, -EFAULT);
        EXPECT_TRUE(refused.record.empty());

        flr_get_last_error_args last{};
        const Reply error = client.command(FLR_IOC_GET_LAST_ERROR, &last, sizeof last);
        ASSERT_EQ(error.record.size(), sizeof last);
        std::memcpy(&last, error.record.data(), sizeof last);
        EXPECT_EQ(last.code, EFAULT);
        // Each refusal sets the last error to EFAULT, with text naming which side of the record
        // failed.
        EXPECT_NE(std::strstr(last.text, item.reason), nullptr) << last.text;
    }
    // No effect: the NOOP that follows is the first entry.
    flr_inject_noop_args noop{};
    const Reply served = client.command(FLR_IOC_INJECT_NOOP, &noop, sizeof noop);
    ASSERT_EQ(served.record.size(), sizeof noop);
    std::memcpy(&noop, served.record.data(), sizeof noop);
    // value0 of 1 shows that neither refused command made a journal entry.
    EXPECT_EQ(noop.value0, 1U);
}

TEST_F(DaemonTest, ClientKilledMidMessageLeavesTheDaemonServing)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RawClient client(socket_);
        const MessageHeader header = noopHeader();
        // Half a header is sent, then the child tells the parent through the pipe. The kill thus
        // comes only after the partial message was written.
        client.sendBytes(&header, sizeof header / 2);
        const char done = 1;
        [[maybe_unused]] const ssize_t written = ::write(ready[1], &done, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char done = 0;
    // Blocking here until the child wrote its byte orders the kill after the partial send.
    EXPECT_EQ(::read(ready[0], &done, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));

    EXPECT_EQ(injectNoop(), 1U);
}

TEST_F(DaemonTest, EntryOfAClientThatDiedBeforeConfirmingIsDeliveredAgain)
{
    ASSERT_EQ(injectNoop(), 1U);
    ASSERT_EQ(injectNoop(), 2U);
    {
        RawClient reader(socket_);
        unsigned char buffer[256];
        flr_get_next_journal_entry_args next{};
        next.buffer_size = sizeof buffer;
        next.buffer = reinterpret_cast<std::uintptr_t>(buffer);
        const Reply reply = reader.command(FLR_IOC_GET_NEXT_JOURNAL_ENTRY, &next, sizeof next);
        ASSERT_TRUE(reply.received);
        // The entry's 64 bytes come as payload, flagged as awaiting confirmation. The reply's
        // address is the client's buffer, where the client is to copy them.
        EXPECT_EQ(reply.header.result, 64);
        EXPECT_EQ(reply.header.flags, wire::kAwaitConfirmation);
        EXPECT_EQ(reply.header.address, next.buffer);
        ASSERT_EQ(reply.payload.size(), 64U);
        vider_journal_entry entry{};
        std::memcpy(&entry, reply.payload.data(), sizeof entry);
        EXPECT_EQ(entry.sequence, 1U);
        // Gone without a word: the entry must not be lost with it.
    }
    // The reader closed without sending EntryDelivered, so entry 1 is handed out again before
    // entry 2.
    EXPECT_EQ(runClient({"next", "next", "next"}),
              (std::vector<std::string>{"entry 1 3 64", "entry 2 3 64", "empty"}));
}

TEST_F(DaemonTest, DeliveredEntryIsNotDeliveredAgain)
{
    ASSERT_EQ(injectNoop(), 1U);
    RawClient reader(socket_);
    unsigned char buffer[256];
    flr_get_next_journal_entry_args next{};
    next.buffer_size = sizeof buffer;
    next.buffer = reinterpret_cast<std::uintptr_t>(buffer);
    ASSERT_EQ(reader.command(FLR_IOC_GET_NEXT_JOURNAL_ENTRY, &next, sizeof next).header.result, 64);
    ASSERT_TRUE(reader.send(wire::makeHeader(MessageType::EntryDelivered)));
    // After the confirmation the journal is empty, and the next request gets -EAGAIN rather than
    // entry 1 again.
    EXPECT_EQ(reader.command(FLR_IOC_GET_NEXT_JOURNAL_ENTRY, &next, sizeof next).header.result, -EAGAIN);
}

} // namespace
} // namespace vidersim::test
