// SPDX-License-Identifier: LGPL-2.1-or-later
// Opening and closing the device: construction failures with their exact
// exception, the open flags, and the destructor closing exactly once.

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

#include "DeviceTest.h"
#include "FlrDriver.h"

namespace {

using flrsim::DeviceNode;
using flrtest::catchOx;
using flrtest::Thrown;

class HandleLifecycle : public flrtest::DeviceTest {};

struct OpenFailure {
    const char* situation;
    int error; // 0: the node is absent
};

// GoogleTest would otherwise print the object's bytes, padding included.
void PrintTo(const OpenFailure& failure, std::ostream* out) { *out << failure.situation; }

class ConstructionFailure : public ::testing::TestWithParam<OpenFailure> {
protected:
    void TearDown() override { DeviceNode::reset(); }
};

TEST_P(ConstructionFailure, ThrowsWithTheSystemTextAndCodeMinusOne)
{
    const OpenFailure failure = GetParam();
    int expectedErrno = ENOENT;
    if (failure.error != 0) {
        DeviceNode::install(std::make_shared<flrsim::ScriptedDevice>());
        DeviceNode::failOpenWith(failure.error);
        expectedErrno = failure.error;
    }
    const long locksBefore = OxCriticalSectionH::liveCount();

    const Thrown thrown = catchOx([] { FlrDriver driver; });

    EXPECT_EQ(thrown.function, "FlrDriver");
    EXPECT_EQ(thrown.message, std::string("Failed to open /dev/vider: ") + std::strerror(expectedErrno));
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
    static_assert(!std::is_copy_constructible_v<FlrDriver>);
    static_assert(!std::is_copy_assignable_v<FlrDriver>);
    SUCCEED();
}

} // namespace
