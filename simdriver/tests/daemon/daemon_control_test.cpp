// SPDX-License-Identifier: LGPL-2.1-or-later
// Starting, refusing, reporting and stopping the daemon.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "ClientConnection.h"
#include "DaemonFixture.h"

namespace vidersim::test {
namespace {

bool exists(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

TEST_F(DaemonTest, StatusAndStopAreClientsOfTheRunningDaemon)
{
    const Finished status = runToEnd({VIDERD_PATH, "--socket", socket_, "--status"});
    EXPECT_EQ(status.status, 0);
    EXPECT_NE(status.output.find("inotify"), std::string::npos) << status.output;

    const Finished stop = runToEnd({VIDERD_PATH, "--socket", socket_, "--stop"});
    EXPECT_EQ(stop.status, 0);
    EXPECT_EQ(daemon_->wait(), 0);
    daemon_.reset();
    EXPECT_FALSE(exists(socket_));

    EXPECT_EQ(runToEnd({VIDERD_PATH, "--socket", socket_, "--status"}).status, 1);
    EXPECT_EQ(runClient({"open"}), (std::vector<std::string>{"error open ENOENT"}));
}

TEST_F(DaemonTest, SecondDaemonOnTheSameSocketIsRefused)
{
    const Finished second = runToEnd({VIDERD_PATH, "--socket", socket_, "--capture", "inotify"});
    EXPECT_EQ(second.status, 1);
    EXPECT_TRUE(second.output.empty()) << second.output;
    EXPECT_EQ(injectNoop(), 1U);
}

TEST_F(DaemonTest, StaleSocketIsReplaced)
{
    EXPECT_EQ(daemon_->stop(SIGKILL), 128 + SIGKILL);
    daemon_.reset();
    ASSERT_TRUE(exists(socket_)); // left behind by a daemon that could not clean up
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{VIDERD_PATH, "--socket", socket_, "--capture", "inotify"},
        std::vector<std::pair<std::string, std::string>>{});
    EXPECT_EQ(daemon_->readLine(),
              "viderd: listening on " + socket_ + " (capture: inotify, pid " + std::to_string(daemon_->pid()) + ")");
    EXPECT_EQ(injectNoop(), 1U);
}

TEST_F(DaemonTest, SocketIsOnlyTheUsers)
{
    struct stat status {};
    ASSERT_EQ(::stat(socket_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600U);
}

TEST(ViderSimAlone, StartsADetachedDaemonWhenNoneAnswers)
{
    // The detached daemon is nobody's child; as subreaper this test inherits
    // it and reaps it once it stopped.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    char pattern[] = "/tmp/viderd-test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string directory = pattern;
    const std::string socket = directory + "/s";

    const Finished first = runToEnd({VIDER_SIM_PATH, "--socket", socket, "--capture", "inotify", CLIENT_PATH, "noop"});
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.output, "noop 1 1\n");
    // The same daemon serves the next program.
    EXPECT_EQ(runToEnd({VIDER_SIM_PATH, "--socket", socket, CLIENT_PATH, "noop"}).output, "noop 2 2\n");
    EXPECT_EQ(runToEnd({VIDER_SIM_PATH, "--socket", socket, "--stop"}).status, 0);

    int reaped = 0;
    for (int waited = 0; waited < 1000; ++waited) {
        int status = 0;
        const pid_t done = ::waitpid(-1, &status, WNOHANG);
        if (done > 0) {
            ++reaped;
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        } else if (done < 0) {
            break; // no child left
        } else {
            ::usleep(10 * 1000);
        }
    }
    EXPECT_EQ(reaped, 1);
    EXPECT_FALSE(exists(socket));
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    ::rmdir(directory.c_str());
}

TEST(DaemonSocketDirectory, GroupWritableDirectoryIsRefused)
{
    char pattern[] = "/tmp/viderd-test.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string directory = pattern;
    ASSERT_EQ(::chmod(directory.c_str(), 0770), 0);
    const Finished refused = runToEnd({VIDERD_PATH, "--socket", directory + "/s", "--capture", "inotify"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_FALSE(exists(directory + "/s"));
    ::rmdir(directory.c_str());
}

TEST_F(DaemonTest, ClientOfAnotherUserIsRefused)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a client as another user";
    }
    ASSERT_EQ(::chmod(directory_.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(socket_.c_str(), 0666), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
        const int result = dropped ? wire::connectToDaemon(socket_) : 0;
        ::_exit(!dropped ? 2 : result == -EACCES ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The daemon goes on serving its own user.
    EXPECT_EQ(injectNoop(), 1U);
}

// Through the interposer, another user's open fails with EACCES at either
// gate alone: the socket's directory, which only the daemon's user may
// enter, and, where directory and socket are open to all, the daemon's
// check of the peer's credentials, which logs the refusal.
TEST_F(DaemonTest, AnotherUsersOpenThroughTheInterposerIsEacces)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a client as another user";
    }
    // The same daemon, with its log on the pipe this test reads.
    EXPECT_EQ(daemon_->stop(SIGTERM), 0);
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{VIDERD_PATH, "--socket", socket_, "--capture", "inotify"},
        std::vector<std::pair<std::string, std::string>>{}, false, true);
    ASSERT_EQ(daemon_->readLine(), "viderd: started (pid " + std::to_string(daemon_->pid()) + ")");
    ASSERT_EQ(daemon_->readLine(),
              "viderd: listening on " + socket_ + " (capture: inotify, pid " + std::to_string(daemon_->pid()) + ")");

    struct Gate {
        const char* what;
        mode_t directory;
        mode_t socket;
        bool reachesTheDaemon;
    };
    // In this order: the refusal the daemon logs for the second is the first
    // line it logs at all, so the first never reached it.
    for (const Gate& gate : {Gate{"directory of the daemon's user only", 0700, 0600, false},
                             Gate{"directory and socket open to all", 0755, 0666, true}}) {
        SCOPED_TRACE(gate.what);
        ASSERT_EQ(::chmod(directory_.c_str(), gate.directory), 0);
        ASSERT_EQ(::chmod(socket_.c_str(), gate.socket), 0);
        ChildProcess client({CLIENT_PATH, "as", "65534", "open"}, interposed());
        EXPECT_EQ(client.readAll(), "error open EACCES\n");
        EXPECT_EQ(client.wait(), 0);
        if (gate.reachesTheDaemon) {
            EXPECT_EQ(daemon_->readLine(),
                      "viderd: refused a client of uid 65534 (pid " + std::to_string(client.pid()) + ")");
        }
    }
    EXPECT_EQ(injectNoop(), 1U);
}

// An absolute path is looked up from the caller's root, as the kernel looks
// it up: after chroot, "/file" is the file in the new root, and a relative
// path starts from the working directory there.
TEST_F(DaemonTest, AbsolutePathsStartAtTheCallersRoot)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to change root";
    }
    const std::string jail = directory_ + "/jail";
    ASSERT_EQ(::mkdir(jail.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((jail + "/inner").c_str(), 0755), 0);
    const int fd = ::open((jail + "/inner/file").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);

    const std::vector<std::string> output =
        runClient({"fid", jail + "/inner/file", "chroot", jail, "fid", "/inner/file", "fid", "inner/file"});
    ASSERT_EQ(output.size(), 4U);
    EXPECT_EQ(output[0].rfind("fid ", 0), 0U) << output[0];
    EXPECT_EQ(output[1], "chroot ok");
    EXPECT_EQ(output[2], output[0]);
    EXPECT_EQ(output[3], output[0]);
}

} // namespace
} // namespace vidersim::test
