// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_TEST_DAEMON_FIXTURE_H
#define VIDERSIM_TEST_DAEMON_FIXTURE_H

// A viderd of the test's own, on a socket in a fresh directory, started
// before each test and stopped (SIGTERM, reaped) after it; and a raw client
// speaking the wire format, for what the interposer never sends.

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "WireFormat.h"

namespace vidersim::test {

struct Reply {
    bool received = false; // false: the daemon closed the connection
    wire::MessageHeader header{};
    std::vector<unsigned char> record;
    std::vector<unsigned char> payload;
};

// A connection as a client process would hold it, with receive timeouts so
// that no test waits forever.
class RawClient {
public:
    explicit RawClient(const std::string& socketPath);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    int fd() const { return fd_; }
    bool connected() const { return fd_ >= 0; }
    bool sendBytes(const void* data, std::size_t size);
    bool send(const wire::MessageHeader& header, const void* record = nullptr, const void* payload = nullptr);
    Reply receive();
    // One IOCTL with `record` (recordSize from the command): its reply.
    Reply command(std::uint32_t number, const void* record, std::size_t size);
    // true when the daemon closed the connection (end of stream).
    bool closedByDaemon();

private:
    int fd_ = -1;
};

class DaemonTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Makes the directory and starts the daemon in it, run through
    // `launcher` (a command that execs its arguments) when one is given.
    void startDaemon(const std::vector<std::string>& launcher = {});

    // The environment of a program run under the interposer.
    std::vector<std::pair<std::string, std::string>> interposed() const;
    // The test client run under the interposer with `steps`: its output lines.
    std::vector<std::string> runClient(const std::vector<std::string>& steps);
    // Injects a NOOP over a raw connection: its sequence number.
    std::uint64_t injectNoop();

    std::string directory_;
    std::string socket_;
    std::unique_ptr<ChildProcess> daemon_;
};

std::vector<std::string> lines(const std::string& text);

} // namespace vidersim::test

#endif
