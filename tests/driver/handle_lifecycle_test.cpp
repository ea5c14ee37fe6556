// SPDX-License-Identifier: LGPL-2.1-or-later
// Opening and closing the device: construction failures with their exact
// exception, the open flags, the destructor closing exactly once, and the
// node letting go of a device that closes descriptors as it is destroyed.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "DeviceTest.h"
#include "FlrDriver.h"

namespace {

using flrsim::DeviceNode;
using flrtest::catchOx;
using flrtest::Thrown;

class HandleLifecycle : public flrtest::DeviceTest {};

// Each row is one way the open can fail.
struct OpenFailure {
    const char* situation;
    // For the other rows this is the errno the node's open fails with.
    int error; // 0: the node is absent
};

// GoogleTest would otherwise print the object's bytes, padding included.
void PrintTo(const OpenFailure& failure, std::ostream* out) { *out << failure.situation; }

// Not a DeviceTest: the "node absent" row must run with no device installed, and TearDown removes
// whatever a row did install.
class ConstructionFailure : public ::testing::TestWithParam<OpenFailure> {
protected:
    void TearDown() override { DeviceNode::reset(); }
};

TEST_P(ConstructionFailure, ThrowsWithTheSystemTextAndCodeMinusOne)
{
    const OpenFailure failure = GetParam();
    // With no node installed the open fails as a missing file does, so ENOENT is expected.
    int expectedErrno = ENOENT;
    if (failure.error != 0) {
        DeviceNode::install(std::make_shared<flrsim::ScriptedDevice>());
        DeviceNode::failOpenWith(failure.error);
        expectedErrno = failure.error;
    }
    // Counted before construction, so the lock object a failed constructor may have made must be
    // gone again afterwards.
    const long locksBefore = OxCriticalSectionH::liveCount();

    const Thrown thrown = catchOx([] { FlrDriver driver; });

    EXPECT_EQ(thrown.function, "FlrDriver");
    EXPECT_EQ(thrown.message, std::string("Failed to open /dev/vider: ") + std::strerror(expectedErrno));
    // The code is -1, not the errno; the errno appears only in the message text.
    EXPECT_EQ(thrown.code, -1);
    EXPECT_EQ(thrown.file, "FlrDriver");
    // Nothing stays behind: no descriptor, no lock object.
    EXPECT_EQ(DeviceNode::openDescriptorCount(), 0);
    EXPECT_EQ(OxCriticalSectionH::liveCount(), locksBefore);
}

INSTANTIATE_TEST_SUITE_P(Driver, ConstructionFailure,
                         ::testing::Values(OpenFailure{"node absent", 0}, OpenFailure{"permission denied", EACCES},
                                           OpenFailure{"driver busy", EBUSY}),
                         [](const auto& info) {
                             // Spaces become underscores because test names cannot contain spaces,
                             // e.g. "node absent" becomes "node_absent".
                             std::string name = info.param.situation;
                             for (char& c : name) {
                                 c = c == ' ' ? '_' : c;
                             }
                             return name;
                         });

TEST_F(HandleLifecycle, OpensTheNodeReadWriteAndCloseOnExec)
{
    FlrDriver driver;
    EXPECT_EQ(DeviceNode::openCount(), 1);
    // The access-mode bits are checked separately from the rest, which must be exactly O_CLOEXEC
    // and no other flag.
    EXPECT_EQ(DeviceNode::lastOpenFlags() & O_ACCMODE, O_RDWR);
    EXPECT_EQ(DeviceNode::lastOpenFlags() & ~O_ACCMODE, O_CLOEXEC);
}

TEST_F(HandleLifecycle, DestructorClosesExactlyOnceAndReleasesTheLock)
{
    const long locksBefore = OxCriticalSectionH::liveCount();
    {
        FlrDriver driver;
        EXPECT_EQ(DeviceNode::openDescriptorCount(), 1);
        EXPECT_EQ(OxCriticalSectionH::liveCount(), locksBefore + 1);
    }
    EXPECT_EQ(DeviceNode::closeCount(), 1);
    EXPECT_EQ(DeviceNode::openDescriptorCount(), 0);
    EXPECT_EQ(OxCriticalSectionH::liveCount(), locksBefore);
}

TEST_F(HandleLifecycle, EachHandleOwnsItsOwnDescriptor)
{
    {
        FlrDriver first;
        FlrDriver second;
        EXPECT_EQ(DeviceNode::openDescriptorCount(), 2);
    }
    EXPECT_EQ(DeviceNode::closeCount(), 2);
    EXPECT_EQ(DeviceNode::openDescriptorCount(), 0);
}

TEST_F(HandleLifecycle, CannotBeCopied)
{
    // Checked at compile time; SUCCEED only gives the test a runtime result.
    static_assert(!std::is_copy_constructible_v<FlrDriver>);
    static_assert(!std::is_copy_assignable_v<FlrDriver>);
    SUCCEED();
}

// Closes a descriptor of its own when destroyed, as the driver model closes
// its capture's: that close goes through the node's interposed close().
class ClosingDevice : public flrsim::Device {
public:
    explicit ClosingDevice(int fd) : fd_(fd) {}
    ~ClosingDevice() override { ::close(fd_); }
    ClosingDevice(const ClosingDevice&) = delete;
    ClosingDevice& operator=(const ClosingDevice&) = delete;
    // Never scripted: any command reaching it is refused with ENOTTY.
    int handleIoctl(unsigned long, void*) override { return -ENOTTY; }

private:
    int fd_;
};

struct Release {
    const char* situation;
    std::function<void()> letGo; // the node's last hold on the installed device ends
};

void PrintTo(const Release& release, std::ostream* out) { *out << release.situation; }

class DeviceRelease : public ::testing::TestWithParam<Release> {};

// In a child, so that a deadlock fails the test instead of hanging it.
TEST_P(DeviceRelease, DestroysTheDeviceWithoutHoldingTheNode)
{
    const Release& release = GetParam();
    // The child does all the work and reports through its exit status; the parent only waits.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) {
        int ends[2];
        // O_CLOEXEC keeps the pipe out of any program the child might start; exit status 3 means
        // no pipe was made.
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            ::_exit(3);
        }
        // The node holds the only reference, so the device lives exactly as long as the node keeps
        // it.
        DeviceNode::install(std::make_shared<ClosingDevice>(ends[0]));
        release.letGo();
        // The device is gone once its descriptor is.
        const bool destroyed = ::fcntl(ends[0], F_GETFD) == -1 && errno == EBADF;
        ::_exit(destroyed ? 0 : 2);
    }
    int status = 0;
    pid_t ended = 0;
    // Polling with WNOHANG lets the parent give up on a deadlocked child instead of blocking in
    // waitpid.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Still running at the deadline: the child is killed and reaped so no process is left behind
    // before the test fails.
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << release.situation << ": still running after 30 s (deadlocked)";
    }
    ASSERT_EQ(ended, child);
    // A crash in the child shows up as a signal, not as an exit status.
    ASSERT_TRUE(WIFEXITED(status)) << release.situation << ": ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << release.situation << " (2: the device was not destroyed; 3: no pipe; 4: the node did not open)";
}

INSTANTIATE_TEST_SUITE_P(
    Node, DeviceRelease,
    ::testing::Values(Release{"reset", [] { DeviceNode::reset(); }},
                      Release{"replaced by another device",
                              [] {
                                  // The replacement drops the node's hold on the ClosingDevice;
                                  // the reset then drops the replacement.
                                  DeviceNode::install(std::make_shared<flrsim::ScriptedDevice>());
                                  DeviceNode::reset();
                              }},
                      Release{"last descriptor closed after a reset",
                              [] {
                                  // An open descriptor keeps the device in use past the reset, so
                                  // the device is let go only when this descriptor is closed; exit
                                  // status 4 means the open failed.
                                  const int fd = ::open(DeviceNode::kPath, O_RDWR | O_CLOEXEC);
                                  if (fd < 0) {
                                      ::_exit(4);
                                  }
                                  DeviceNode::reset();
                                  ::close(fd);
                              }}),
    [](const auto& info) {
        std::string name = info.param.situation;
        for (char& c : name) {
            c = c == ' ' ? '_' : c;
        }
        return name;
    });

} // namespace
