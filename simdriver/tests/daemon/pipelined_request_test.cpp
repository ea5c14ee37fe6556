// SPDX-License-Identifier: LGPL-2.1-or-later
// A client confirms a journal entry and sends its next request at once,
// without waiting: the daemon must keep the two apart, and the descriptor
// that came with the request (OPEN_BY_FID's) must reach that request.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "DaemonFixture.h"
#include "StreamIo.h"
#include "UniqueFd.h"

namespace vidersim::test {
namespace {

using wire::MessageHeader;
using wire::MessageType;

// Rounds of entry, confirmation and request sent back to back: enough for
// the two messages to be queued together in some of them.
constexpr int kRounds = 50;

TEST_F(DaemonTest, RequestRightBehindAConfirmationKeepsItsDescriptor)
{
    RawClient client(socket_);
    ASSERT_TRUE(client.connected());
    flr_get_fid_args identify{};
    std::strncpy(identify.path, directory_.c_str(), sizeof identify.path - 1);
    const Reply identified = client.command(FLR_IOC_GET_FID, &identify, sizeof identify);
    ASSERT_TRUE(identified.received);
    ASSERT_EQ(identified.header.result, 0);
    ASSERT_EQ(identified.record.size(), sizeof identify);
    std::memcpy(&identify, identified.record.data(), sizeof identify);
    const vidersim::UniqueFd directory(::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(directory);

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        injectNoop();
        unsigned char buffer[256];
        flr_get_next_journal_entry_args next{};
        next.buffer_size = sizeof buffer;
        next.buffer = reinterpret_cast<std::uintptr_t>(buffer);
        const Reply entry = client.command(FLR_IOC_GET_NEXT_JOURNAL_ENTRY, &next, sizeof next);
        ASSERT_TRUE(entry.received);
        ASSERT_EQ(entry.header.flags, wire::kAwaitConfirmation);

        flr_open_by_fid_args open{};
        open.fd = directory.get();
        open.fid = identify.fid;
        MessageHeader request = wire::makeHeader(MessageType::Ioctl);
        request.command = FLR_IOC_OPEN_BY_FID;
        request.recordSize = sizeof open;
        request.flags = wire::kDescriptorAttached;
        ASSERT_TRUE(client.send(wire::makeHeader(MessageType::EntryDelivered)));
        ASSERT_EQ(wire::sendMessage(client.fd(), request, &open, nullptr, directory.get()), 0);
        const Reply opened = client.receive();
        ASSERT_TRUE(opened.received);
        EXPECT_EQ(opened.header.result, 0);
        EXPECT_EQ(opened.record.size(), sizeof open);
    }
}

} // namespace
} // namespace vidersim::test
