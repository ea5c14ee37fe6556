// SPDX-License-Identifier: LGPL-2.1-or-later
// More clients than the daemon has descriptors for: it takes the hard
// limit, serves the clients it has while the rest wait in the listening
// queue without the daemon burning a CPU on them, takes the waiting ones
// once others leave, and closes every connection as it ends.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "DaemonFixture.h"
#include "ProcessFacts.h"
#include "StreamIo.h"
#include "UniqueFd.h"

namespace vidersim::test {
namespace {

constexpr std::size_t kSoftLimit = 32;
constexpr std::size_t kHardLimit = 160;

class DaemonAtItsDescriptorLimit : public DaemonTest {
protected:
    void SetUp() override
    {
        // Lowered in the shell that execs the daemon; the soft one first,
        // as a hard limit below the soft one is refused.
        startDaemon({"/bin/sh", "-c",
                     "ulimit -S -n " + std::to_string(kSoftLimit) + " && ulimit -H -n " + std::to_string(kHardLimit) +
                         " && exec \"$0\" \"$@\""});
    }

    // A client that connects and then holds its connection without a word
    // (its greeting stays unread). Connecting waits for room in the
    // listening queue, boundedly.
    vidersim::UniqueFd connectAndHold() const
    {
        vidersim::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        timeval limit{5, 0};
        ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            return vidersim::UniqueFd();
        }
        return fd;
    }
};

TEST_F(DaemonAtItsDescriptorLimit, ServesItsClientsWithoutSpinningAndTakesTheWaitingOnesOnceOthersLeave)
{
    const pid_t daemon = daemon_->pid();
    // Greeted: the daemon is serving, past everything it sets up first.
    RawClient early(socket_);
    ASSERT_TRUE(early.connected());
    EXPECT_EQ(descriptorLimitLine(daemon),
              "Max open files " + std::to_string(kHardLimit) + " " + std::to_string(kHardLimit) + " files");
    const std::size_t before = descriptorCount(daemon) - 1; // without the early client's

    // Past the soft limit it was started with: still served.
    std::vector<vidersim::UniqueFd> crowd;
    while (crowd.size() < kSoftLimit) {
        crowd.push_back(connectAndHold());
        ASSERT_TRUE(crowd.back()) << "connection " << crowd.size() << ": " << std::strerror(errno);
    }
    EXPECT_EQ(runClient({"noop"}), std::vector<std::string>{"noop 1 1"});

    // Past the hard limit: some wait in the queue, and the daemon is full.
    while (crowd.size() < kHardLimit + 20) {
        crowd.push_back(connectAndHold());
        ASSERT_TRUE(crowd.back()) << "connection " << crowd.size() << ": " << std::strerror(errno);
    }
    // Every number under the limit taken (one it inherited above the limit
    // may come on top).
    ASSERT_TRUE(awaitDescriptorCountAtLeast(daemon, kHardLimit, std::chrono::seconds(20)))
        << "the daemon holds " << descriptorCount(daemon) << " descriptors";

    // Nothing it can do for the queue until a connection ends: no CPU
    // time goes to trying (a loop retrying accept would take a whole CPU).
    const long ticks = cpuTicks(daemon);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long spent = cpuTicks(daemon) - ticks;
    EXPECT_LE(spent, ::sysconf(_SC_CLK_TCK) / 5) << "clock ticks used in an idle second at the limit";

    // The clients it has are served meanwhile.
    flr_inject_noop_args noop{};
    const Reply served = early.command(FLR_IOC_INJECT_NOOP, &noop, sizeof noop);
    EXPECT_TRUE(served.received);
    EXPECT_EQ(served.header.result, 0);

    // One more waits in the queue, and is taken once the crowd has left.
    vidersim::UniqueFd late = connectAndHold();
    ASSERT_TRUE(late);
    crowd.clear();
    pollfd greeted{late.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&greeted, 1, 20 * 1000), 1) << "the waiting client was never taken";
    wire::MessageHeader greeting{};
    ASSERT_EQ(wire::readAll(late.get(), &greeting, sizeof greeting), static_cast<ssize_t>(sizeof greeting));
    EXPECT_EQ(greeting.result, 0);
    wire::MessageHeader request = wire::makeHeader(wire::MessageType::Ioctl);
    request.command = FLR_IOC_INJECT_NOOP;
    request.recordSize = sizeof noop;
    ASSERT_EQ(wire::sendMessage(late.get(), request, &noop, nullptr), 0);
    wire::MessageHeader reply{};
    ASSERT_EQ(wire::readAll(late.get(), &reply, sizeof reply), static_cast<ssize_t>(sizeof reply));
    EXPECT_EQ(reply.result, 0);

    // Every connection closed as it ended, without another client coming.
    late.reset();
    ::shutdown(early.fd(), SHUT_RDWR);
    EXPECT_TRUE(awaitDescriptorCount(daemon, before, std::chrono::seconds(10)))
        << "the daemon holds " << descriptorCount(daemon) << " descriptors, " << before << " before the crowd";
}

} // namespace
} // namespace vidersim::test
