// SPDX-License-Identifier: LGPL-2.1-or-later
// Unchanged programs under the interposer, against a daemon of the test's own.

#include <gtest/gtest.h>

#include <ostream>

#include "DaemonFixture.h"
#include "vider_protocol.h"

namespace vidersim::test {
namespace {

using Lines = std::vector<std::string>;

// Each "noop" line shows its two values equal to the journal sequence it got. The last number of
// an "entry" line is the entry's size: 64 for a NOOP, and 64 plus the data length for a TWRITE, so
// "twrite 3" reads back as 67. The middle field differs between the NOOP and the TWRITE entries.
// "empty" follows once all three entries have been read.
TEST_F(DaemonTest, ProgramUnderInterposerGetsTheDriversAnswers)
{
    EXPECT_EQ(runClient({"noop", "noop", "next", "twrite", "3", "next", "next", "next"}),
              (Lines{"noop 1 1", "noop 2 2", "entry 1 3 64", "twrite ok", "entry 2 3 64", "entry 3 7 67", "empty"}));
}

TEST_F(DaemonTest, DescriptorOfOpenByFidTravelsWithTheCommand)
{
    const std::string file = directory_ + "/file";
    ASSERT_EQ(runToEnd({"/bin/sh", "-c", "echo text > " + file}).status, 0);
    // The second line is expected from the client itself. Only the first call's result and the
    // inode comparison come from the daemon.
    EXPECT_EQ(runClient({"open-by-fid", file}),
              (Lines{"open-by-fid 0 same-inode", "error open-by-fid EBADF"}));
}

TEST_F(DaemonTest, LargestDataBlockReachesTheJournal)
{
    // Exactly VIDER_TWRITE_MAX_LENGTH bytes are journalled whole, giving 64 plus the maximum. One
    // byte more is refused with EINVAL and leaves no entry, since the journal was already read
    // empty past entry 1.
    EXPECT_EQ(runClient({"twrite", std::to_string(VIDER_TWRITE_MAX_LENGTH), "next", "twrite",
                         std::to_string(VIDER_TWRITE_MAX_LENGTH + 1)}),
              (Lines{"twrite ok", "entry 1 7 " + std::to_string(64 + VIDER_TWRITE_MAX_LENGTH), "error twrite EINVAL"}));
}

TEST_F(DaemonTest, DaemonGoneMakesCommandsFailWithEioAndOpensWithEnoent)
{
    std::vector<std::string> arguments{CLIENT_PATH, "noop", "wait", "noop", "open"};
    // The third argument lets the test write to the client, which stops at "wait" until it reads a
    // line. This puts the daemon's death exactly between the two NOOPs.
    ChildProcess client(arguments, interposed(), true);
    EXPECT_EQ(client.readLine(), "noop 1 1");
    EXPECT_EQ(daemon_->stop(SIGKILL), 128 + SIGKILL);
    daemon_.reset();
    client.writeLine("go");
    // With the daemon killed, a command on the existing connection fails with EIO. A new open
    // fails with ENOENT, as when no device exists.
    EXPECT_EQ(client.readLine(), "error noop EIO");
    EXPECT_EQ(client.readLine(), "error open ENOENT");
    EXPECT_EQ(client.wait(), 0);
}

TEST_F(DaemonTest, TwoProcessesShareOneJournal)
{
    EXPECT_EQ(runClient({"noop", "noop"}), (Lines{"noop 1 1", "noop 2 2"}));
    // The second process reads the entries the first one's NOOPs made. The journal lives in the
    // daemon, not in a client connection.
    EXPECT_EQ(runClient({"next", "next", "next"}), (Lines{"entry 1 3 64", "entry 2 3 64", "empty"}));
}

TEST_F(DaemonTest, EntryForAnUnwritableBufferStaysInTheJournal)
{
    // The failed copy to the unwritable buffer does not consume the entry. The following "next"
    // still gets entry 1.
    EXPECT_EQ(runClient({"noop", "next-unwritable", "last-error", "next"}),
              (Lines{"noop 1 1", "error next EFAULT", "last-error EFAULT", "entry 1 3 64"}));
}

TEST_F(DaemonTest, NullRecordIsEfaultWhateverTheCommandsDirection)
{
    struct Case {
        unsigned long number;
        const char* expected;
    };
    const Case cases[] = {
        {FLR_IOC_STOP_FS_EXT, "null EFAULT"},     {FLR_IOC_START_FS, "null EFAULT"},
        {FLR_IOC_DC_ENABLE_ATIME, "null EFAULT"}, {FLR_IOC_INJECT_UNSTUB, "null EFAULT"},
        {FLR_IOC_INJECT_TWRITE, "null EFAULT"},   {FLR_IOC_INJECT_NOOP, "null EFAULT"},
        {FLR_IOC_STAT_FS, "null EFAULT"},         {FLR_IOC_OPEN_BY_FID, "null EFAULT"},
        {FLR_IOC_GET_NEXT_JOURNAL_ENTRY, "null EFAULT"},
        {_IOW(VIDER_IOCTL_TYPE, 99, flr_start_fs_args), "null ENOTTY"},
    };
    std::vector<std::string> steps;
    Lines expected;
    for (const Case& item : cases) {
        // Each case adds two client arguments, "null" and the command number in decimal. Each case
        // also adds one expected line.
        steps.insert(steps.end(), {"null", std::to_string(item.number)});
        expected.emplace_back(item.expected);
    }
    // Refused as the driver refuses it, and the connection still in step.
    steps.insert(steps.end(), {"last-error", "noop"});
    // "last-error" still reports EFAULT after the final ENOTTY case. "noop 1 1" shows that none of
    // the null-record calls, the NOOP's included, made a journal entry.
    expected.insert(expected.end(), {"last-error EFAULT", "noop 1 1"});
    EXPECT_EQ(runClient(steps), expected);
}

TEST_F(DaemonTest, ParentAndChildBothIssueCommandsAfterFork)
{
    const Lines output = runClient({"noop", "fork-noop", "noop"});
    ASSERT_EQ(output.size(), 5U);
    EXPECT_EQ(output[0], "noop 1 1");
    // Parent and child race for the next two sequence numbers.
    const Lines forked{output[1], output[2]};
    const bool parentFirst = forked == Lines{"parent noop 2 2", "child noop 3 3"} ||
                             forked == Lines{"child noop 3 3", "parent noop 2 2"};
    // Either process may take sequence 2. Because their output lines may also arrive in either
    // order, each outcome has two accepted orderings.
    const bool childFirst = forked == Lines{"child noop 2 2", "parent noop 3 3"} ||
                            forked == Lines{"parent noop 3 3", "child noop 2 2"};
    EXPECT_TRUE(parentFirst || childFirst) << output[1] << " / " << output[2];
    EXPECT_EQ(output[3], "child-status 0");
    EXPECT_EQ(output[4], "noop 4 4");
}

TEST_F(DaemonTest, FaultsFromViderSimCommandLineFailThenClear)
{
    const Finished run = runToEnd({VIDER_SIM_PATH, "--socket", socket_, "--fail", "FLR_INJECT_NOOP=EIO:2", CLIENT_PATH,
                                   "noop", "noop", "noop"});
    EXPECT_EQ(run.status, 0);
    // With a count of 2, only the first two NOOPs fail. The failed calls take no sequence number,
    // so the third one is entry 1.
    EXPECT_EQ(lines(run.output), (Lines{"error noop EIO", "error noop EIO", "noop 1 1"}));

    const Finished always = runToEnd({VIDER_SIM_PATH, "--socket", socket_, "--fail", "FLR_INJECT_NOOP=ENOSPC:always",
                                      CLIENT_PATH, "noop", "noop"});
    EXPECT_EQ(lines(always.output), (Lines{"error noop ENOSPC", "error noop ENOSPC"}));
    // Cleared when the program ended.
    EXPECT_EQ(runClient({"noop"}), (Lines{"noop 2 2"}));
}

TEST_F(DaemonTest, FaultSetWhileRunning)
{
    EXPECT_EQ(runToEnd({VIDER_SIM_PATH, "--socket", socket_, "--fault", "FLR_INJECT_NOOP=28:1"}).status, 0);
    // The fault may name its errno by number; 28 is reported as ENOSPC. The count of 1 fails only
    // the first NOOP.
    EXPECT_EQ(runClient({"noop", "noop"}), (Lines{"error noop ENOSPC", "noop 1 1"}));
    EXPECT_EQ(runToEnd({VIDER_SIM_PATH, "--socket", socket_, "--fault", "FLR_INJECT_NOOP=EIO:always"}).status, 0);
    EXPECT_EQ(runToEnd({VIDER_SIM_PATH, "--socket", socket_, "--clear-faults"}).status, 0);
    // The always-failing fault set just before is removed by --clear-faults, so this NOOP succeeds
    // as entry 2.
    EXPECT_EQ(runClient({"noop"}), (Lines{"noop 2 2"}));
}

TEST_F(DaemonTest, ViderSimPassesTheProgramsExitStatus)
{
    EXPECT_EQ(runToEnd({VIDER_SIM_PATH, "--socket", socket_, "/bin/sh", "-c", "exit 7"}).status, 7);
    // A program killed by a signal is reported as 128 plus the signal number, the same convention
    // used for a killed daemon above.
    EXPECT_EQ(runToEnd({VIDER_SIM_PATH, "--socket", socket_, "/bin/sh", "-c", "kill -TERM $$"}).status, 128 + SIGTERM);
}

struct UsageCase {
    const char* name;
    std::vector<std::string> arguments;
};

// Parameters print by name, not by their bytes.
void PrintTo(const UsageCase& value, std::ostream* out) { *out << value.name; }

class ViderSimUsage : public DaemonTest, public ::testing::WithParamInterface<UsageCase> {
};

TEST_P(ViderSimUsage, IsRefusedWithStatus2)
{
    std::vector<std::string> arguments{VIDER_SIM_PATH, "--socket", socket_};
    arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    EXPECT_EQ(runToEnd(arguments).status, 2);
}

// The name generator turns each case's name into the test's suffix, so every name must be a valid
// gtest identifier and unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, ViderSimUsage,
    ::testing::Values(UsageCase{"NoProgram", {}}, UsageCase{"UnknownErrno", {"--fault", "FLR_INJECT_NOOP=EWHAT"}},
                      UsageCase{"ZeroCount", {"--fault", "FLR_INJECT_NOOP=EIO:0"}},
                      UsageCase{"UnknownCommand", {"--fault", "FLR_NO_SUCH=EIO"}},
                      UsageCase{"NoEquals", {"--fault", "FLR_INJECT_NOOP"}},
                      UsageCase{"ActionWithProgram", {"--status", "/bin/true"}}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace vidersim::test
