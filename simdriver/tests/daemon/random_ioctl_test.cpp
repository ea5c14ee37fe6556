// SPDX-License-Identifier: LGPL-2.1-or-later
// Commands no library sends, from several processes under the interposer
// at once (random_ioctl, which the VM run also points at the kernel
// module): every call answered as the module answers it, no process hung
// or harmed, and the daemon afterwards serving and holding no more
// descriptors than before.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "DaemonFixture.h"
#include "ProcessFacts.h"

namespace vidersim::test {
namespace {

// The model keeps one descriptor on each file system a command names by
// path, for as long as it runs (the mount of open_by_handle_at): the ones
// the run names (its directory's, under ours, and /proc) are made known
// first, so that the count afterwards shows what the run alone left.
void makeKnown(RawClient& client, const std::string& path)
{
    flr_stat_fs_args stat{};
    std::strncpy(stat.path, path.c_str(), sizeof stat.path - 1);
    const Reply reply = client.command(FLR_IOC_STAT_FS, &stat, sizeof stat);
    EXPECT_TRUE(reply.received);
    EXPECT_EQ(reply.header.result, 0) << path;
}

TEST_F(DaemonTest, RandomCommandsFromSeveralProcessesAreAnsweredAndLeaveNothingBehind)
{
    const pid_t daemon = daemon_->pid();
    const std::size_t listening = descriptorCount(daemon, "socket:");
    {
        RawClient client(socket_);
        makeKnown(client, directory_);
        makeKnown(client, "/proc");
    }
    ASSERT_TRUE(awaitDescriptorCount(daemon, listening, std::chrono::seconds(10), "socket:"));
    const std::size_t before = descriptorCount(daemon);
    ASSERT_GT(before, 0U);
    // Each process is bounded by its own alarm, well within runToEnd's wait.
    std::vector<std::string> arguments{RANDOM_IOCTL_PATH, "--processes", "4",  "--calls",     "3000",
                                       "--seconds",       "10",          "--directory", directory_};
    // A failure names its seed: FLR_RANDOM_IOCTL_SEED makes the same calls again.
    if (const char* seed = std::getenv("FLR_RANDOM_IOCTL_SEED")) {
        arguments.insert(arguments.end(), {"--seed", seed});
    }
    const Finished run = runToEnd(arguments, interposed());
    std::cout << run.output;
    EXPECT_EQ(run.status, 0) << run.output;

    // A capture the run started and left running holds a descriptor on
    // each directory it watches: stopped first, whether or not one runs.
    {
        RawClient client(socket_);
        flr_stop_fs_ext_args stop{};
        std::strncpy(stop.path, directory_.c_str(), sizeof stop.path - 1);
        EXPECT_TRUE(client.command(FLR_IOC_STOP_FS_EXT, &stop, sizeof stop).received);
    }
    // Every connection the processes made is gone with them.
    EXPECT_TRUE(awaitDescriptorCount(daemon, before, std::chrono::seconds(10)))
        << "the daemon holds " << descriptorCount(daemon) << " descriptors, " << before << " before the run";
    flr_inject_noop_args noop{};
    RawClient client(socket_);
    EXPECT_EQ(client.command(FLR_IOC_INJECT_NOOP, &noop, sizeof noop).header.result, 0);
}

} // namespace
} // namespace vidersim::test
