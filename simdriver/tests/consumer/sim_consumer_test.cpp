// SPDX-License-Identifier: LGPL-2.1-or-later
// The consumer's proof through vider-sim: the program reaches the daemon
// through the interposer, as an unchanged consumer does, and the daemon
// captures as CTest asks: with its own choice (fanotify as root, inotify
// otherwise), or with inotify.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "ConsumerScenario.h"

namespace consumer {
namespace {

class SimConsumerTest : public ::testing::TestWithParam<bool> {
protected:
    void TearDown() override { removeScratchDirectory(scratch_); }

    std::string scratch_;
};

TEST_P(SimConsumerTest, JournalReplaysOntoTheTree)
{
    scratch_ = makeScratchDirectory();
    ASSERT_FALSE(scratch_.empty()) << std::strerror(errno);
    const std::string root = scratch_ + "/tree";
    const std::string beside = scratch_ + "/beside";
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(beside.c_str(), 0700), 0);

    FlrDriver driver;
    Workload workload;
    workload.seed = seedOfThisRun();
    workload.unrelatedWriter = GetParam();
    const Outcome outcome = captureAndRun(driver, root, beside, workload);
    EXPECT_TRUE(outcome.differences.empty()) << failureReport(outcome, workload);
    EXPECT_GT(outcome.filesInTree, 0U) << describe(workload);
}

INSTANTIATE_TEST_SUITE_P(Writers, SimConsumerTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return std::string(info.param ? "WithUnrelatedWriter" : "Alone");
});

} // namespace
} // namespace consumer
