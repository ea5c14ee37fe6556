// SPDX-License-Identifier: LGPL-2.1-or-later
#include "DaemonFixture.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "ClientConnection.h"
#include "StreamIo.h"

namespace vidersim::test {

RawClient::RawClient(const std::string& socketPath) : fd_(wire::connectToDaemon(socketPath))
{
    // The 20-second limits are set only on a live connection; a stalled `recv` or `send` then
    // fails instead of hanging the test.
    if (fd_ >= 0) {
        timeval limit{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
}

RawClient::~RawClient()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool RawClient::sendBytes(const void* data, std::size_t size) { return wire::writeAll(fd_, data, size) == 0; }

bool RawClient::send(const wire::MessageHeader& header, const void* record, const void* payload)
{
    return wire::sendMessage(fd_, header, record, payload) == 0;
}

Reply RawClient::receive()
{
    Reply reply;
    // A short or failed header read leaves `received` false.
    if (wire::readAll(fd_, &reply.header, sizeof reply.header) != static_cast<ssize_t>(sizeof reply.header)) {
        return reply;
    }
    // Sizes are checked before resizing, so a bad header cannot cause a huge allocation; a
    // non-fatal failure is recorded and `received` stays false.
    if (reply.header.recordSize > wire::kMaxRecordSize || reply.header.payloadSize > wire::kMaxPayloadSize) {
        ADD_FAILURE() << "reply sizes beyond the limits";
        return reply;
    }
    reply.record.resize(reply.header.recordSize);
    reply.payload.resize(reply.header.payloadSize);
    // `received` is true only when both record and payload arrived in full.
    reply.received = wire::readAll(fd_, reply.record.data(), reply.record.size()) ==
                         static_cast<ssize_t>(reply.record.size()) &&
                     wire::readAll(fd_, reply.payload.data(), reply.payload.size()) ==
                         static_cast<ssize_t>(reply.payload.size());
    return reply;
}

Reply RawClient::command(std::uint32_t number, const void* record, std::size_t size)
{
    // An Ioctl message carrying `record` and no payload; the reply is read on the same connection.
    wire::MessageHeader header = wire::makeHeader(wire::MessageType::Ioctl);
    header.command = number;
    header.recordSize = static_cast<std::uint32_t>(size);
    EXPECT_TRUE(send(header, record));
    return receive();
}

bool RawClient::closedByDaemon()
{
    char byte = 0;
    ssize_t got = -1;
    // Retried on EINTR; a received byte or a timeout after the 20-second limit counts as not
    // closed.
    do {
        got = ::recv(fd_, &byte, 1, 0);
    } while (got < 0 && errno == EINTR);
    // 0 is an orderly close; ECONNRESET is a reset peer, also taken as closed.
    return got == 0 || (got < 0 && errno == ECONNRESET);
}

void DaemonTest::SetUp() { startDaemon(); }

void DaemonTest::startDaemon(const std::vector<std::string>& launcher)
{
    char pattern[] = "/tmp/viderd-test.XXXXXX";
    // `mkdtemp` rewrites the X's in place, so `pattern` then holds the new directory's path.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    directory_ = pattern;
    socket_ = directory_ + "/s";
    std::vector<std::string> arguments = launcher;
    // The launcher's words come first, then the daemon with its socket and inotify capture.
    arguments.insert(arguments.end(), {VIDERD_PATH, "--socket", socket_, "--capture", "inotify"});
    daemon_ = std::make_unique<ChildProcess>(arguments, std::vector<std::pair<std::string, std::string>>{});
    const std::string ready = daemon_->readLine();
    // The exact ready line proves the socket path, the capture and that the listening pid is the
    // started process; a launcher must exec, not fork, for the pid to match.
    ASSERT_EQ(ready, "viderd: listening on " + socket_ + " (capture: inotify, pid " + std::to_string(daemon_->pid()) + ")");
}

void DaemonTest::TearDown()
{
    if (daemon_) {
        // A clean exit on SIGTERM must give status 0.
        EXPECT_EQ(daemon_->stop(SIGTERM), 0);
        daemon_.reset();
    }
    std::error_code ignored;
    // The error_code overload keeps `remove_all` from throwing when SetUp failed before the
    // directory existed.
    std::filesystem::remove_all(directory_, ignored);
}

std::vector<std::pair<std::string, std::string>> DaemonTest::interposed() const
{
    return {{"LD_PRELOAD", PRELOAD_PATH}, {"VIDER_SOCKET", socket_}};
}

std::vector<std::string> DaemonTest::runClient(const std::vector<std::string>& steps)
{
    std::vector<std::string> arguments{CLIENT_PATH};
    arguments.insert(arguments.end(), steps.begin(), steps.end());
    const Finished finished = runToEnd(arguments, interposed());
    // A nonzero status fails the test and shows the client's output.
    EXPECT_EQ(finished.status, 0) << finished.output;
    return lines(finished.output);
}

std::uint64_t DaemonTest::injectNoop()
{
    RawClient client(socket_);
    // The record starts zeroed; when the reply's record has a different size, nothing is copied
    // and 0 is returned.
    flr_inject_noop_args noop{};
    const Reply reply = client.command(FLR_IOC_INJECT_NOOP, &noop, sizeof noop);
    EXPECT_TRUE(reply.received);
    EXPECT_EQ(reply.header.result, 0);
    EXPECT_EQ(reply.record.size(), sizeof noop);
    if (reply.record.size() == sizeof noop) {
        std::memcpy(&noop, reply.record.data(), sizeof noop);
    }
    return noop.value0;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream stream(text);
    // A last line without a newline is still included; empty text gives no lines.
    for (std::string line; std::getline(stream, line);) {
        result.push_back(line);
    }
    return result;
}

} // namespace vidersim::test
