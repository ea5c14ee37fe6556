// SPDX-License-Identifier: LGPL-2.1-or-later
// The consumer's proof, in process: the model behind /dev/vider with a real
// capture source, each mechanism where it can run, with and without an
// unrelated writer on the same file system. The same scenario runs under
// vider-sim against the daemon (sim_consumer_test.cpp).

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>

#include "CaptureSource.h"
#include "ConsumerScenario.h"
#include "ModelDevice.h"
#include "SimulatedDevice.h"

namespace consumer {
namespace {

enum class Mechanism { Inotify, Fanotify };

using ReplayCase = std::tuple<Mechanism, bool>;

// The driver's side of the journal keeps up with the changes as they are
// made: the kernel's driver journals in the I/O path, the daemon drains its
// capture whenever it is readable, and so does this thread for the model in
// process, which would otherwise read its capture only when the journal is
// read, falling behind the processes making the changes.
class CaptureDrainer {
public:
    explicit CaptureDrainer(vidersim::DriverModel& model) : thread_([this, &model] { drain(model); }) {}
    ~CaptureDrainer()
    {
        stop_ = true;
        thread_.join();
    }
    CaptureDrainer(const CaptureDrainer&) = delete;
    CaptureDrainer& operator=(const CaptureDrainer&) = delete;

private:
    void drain(vidersim::DriverModel& model)
    {
        pollfd readable{model.captureDescriptor(), POLLIN, 0};
        while (!stop_) {
            if (::poll(&readable, 1, kPollMilliseconds) > 0) {
                model.collectChanges();
            }
        }
    }

    static constexpr int kPollMilliseconds = 5;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class ConsumerReplayTest : public ::testing::TestWithParam<ReplayCase> {
protected:
    void TearDown() override
    {
        flrsim::DeviceNode::reset();
        // Destroyed after the node let go of it: the model closes
        // descriptors as it goes, and closing goes through the node.
        device_.reset();
        removeScratchDirectory(scratch_);
    }

    std::shared_ptr<vidersim::ModelDevice> device_;
    std::string scratch_;
};

TEST_P(ConsumerReplayTest, JournalReplaysOntoTheTree)
{
    const auto [mechanism, writer] = GetParam();
    int error = 0;
    std::unique_ptr<vidersim::CaptureSource> capture =
        mechanism == Mechanism::Inotify ? vidersim::makeInotifyCapture(error) : vidersim::makeFanotifyCapture(error);
    if (!capture) {
        GTEST_SKIP() << "cannot capture here: " << std::strerror(-error);
    }
    scratch_ = makeScratchDirectory();
    ASSERT_FALSE(scratch_.empty()) << std::strerror(errno);
    const std::string root = scratch_ + "/tree";
    const std::string beside = scratch_ + "/beside";
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(beside.c_str(), 0700), 0);
    device_ = std::make_shared<vidersim::ModelDevice>(std::move(capture));
    flrsim::DeviceNode::install(device_);

    FlrDriver driver;
    Workload workload;
    workload.seed = seedOfThisRun();
    workload.unrelatedWriter = writer;
    // Started once the processes are: a thread of this process is not
    // copied into them.
    std::optional<CaptureDrainer> drainer;
    workload.started = [&] { drainer.emplace(device_->model()); };
    const Outcome outcome = captureAndRun(driver, root, beside, workload);
    drainer.reset();
    EXPECT_TRUE(outcome.differences.empty()) << failureReport(outcome, workload);
    EXPECT_GT(outcome.filesInTree, 0U) << describe(workload);
    RecordProperty("entries", static_cast<int>(outcome.entries));
}

std::string replayCaseName(const ::testing::TestParamInfo<ReplayCase>& info)
{
    return std::string(std::get<0>(info.param) == Mechanism::Inotify ? "inotify" : "fanotify") +
           (std::get<1>(info.param) ? "_WithUnrelatedWriter" : "_Alone");
}

INSTANTIATE_TEST_SUITE_P(Inotify, ConsumerReplayTest,
                         ::testing::Values(ReplayCase{Mechanism::Inotify, false}, ReplayCase{Mechanism::Inotify, true}),
                         replayCaseName);

// Not exact in every run yet (simdriver/README.md, "Replaying the
// journal"): under a sanitizer, the kernel still merges away renames that
// the capture cannot always restore, about one run in ten. Run them with
// --gtest_also_run_disabled_tests; the daemon's form (sim_consumer_auto)
// runs in CTest.
INSTANTIATE_TEST_SUITE_P(DISABLED_NotExactYet, ConsumerReplayTest,
                         ::testing::Values(ReplayCase{Mechanism::Fanotify, false}, ReplayCase{Mechanism::Fanotify, true}),
                         replayCaseName);

} // namespace
} // namespace consumer
