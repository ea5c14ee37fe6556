// SPDX-License-Identifier: LGPL-2.1-or-later
// The driver's refusal to enter a file system's I/O path (errno 201 on
// FLR_START_FS): one critical event carrying the caller's whole path, then an
// exception with advice instead of system text. No other failure, and no
// other command, raises an event.

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <EvEvent.h>

#include "CaptureTest.h"
#include "capture/CaptureRecords.h"

namespace {

using flrtest::catchOx;
using flrtest::holdsPathField;
using flrtest::pathOfLength;
using flrtest::Thrown;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr int kRefused = 201;

std::string refusalMessage(const std::string& path)
{
    return "We were unable to inject our driver in the I/O path of the FS containing [" + path +
           "]. Consider recompiling the file system code as a module.";
}

// Sees every critical event raised while a test runs.
class CaptureRefusal : public flrtest::CaptureTest {
protected:
    void SetUp() override
    {
        CaptureTest::SetUp();
        EvEvent::setCriticalObserver([this](const EvEvent::Raised& event) { raised.push_back(event); });
    }

    void TearDown() override
    {
        EvEvent::setCriticalObserver({});
        CaptureTest::TearDown();
    }

    std::vector<EvEvent::Raised> raised;
};

TEST_F(CaptureRefusal, RaisesOneEventWithTheWholePathThenThrowsAdvice)
{
    // A path longer than the field: the driver gets the first 2047 bytes, the
    // operator the whole path.
    for (std::size_t length : {std::size_t{12}, std::size_t{2047}, std::size_t{2048}, std::size_t{5000}}) {
        SCOPED_TRACE(length);
        raised.clear();
        const std::string path = pathOfLength(length);
        device->expect(flr::FLR_START_FS.number).fails(kRefused);
        const std::size_t sentIndex = device->receivedCount();

        const Thrown thrown = catchOx([&] { driver->startFS(path.c_str(), 1); });

        ASSERT_EQ(raised.size(), 1U);
        EXPECT_EQ(raised[0].id, 0x4C0000A3);
        EXPECT_EQ(raised[0].value, 0);
        EXPECT_EQ(raised[0].flags, 256);
        EXPECT_THAT(raised[0].arguments, ElementsAre(path));

        EXPECT_EQ(thrown.function, "FlrDriver::startFS");
        EXPECT_EQ(thrown.message, refusalMessage(path));
        EXPECT_EQ(thrown.file, "FlrDriver");
        EXPECT_EQ(thrown.code, kRefused);

        EXPECT_TRUE(holdsPathField(device->record(sentIndex), path));
    }
}

TEST_F(CaptureRefusal, MessageCarriesNoSystemText)
{
    device->expect(flr::FLR_START_FS.number).fails(kRefused);

    const Thrown thrown = catchOx([&] { driver->startFS("/mnt/builtin", 0); });

    EXPECT_EQ(thrown.message.find(std::strerror(kRefused)), std::string::npos);
    EXPECT_EQ(thrown.message.find("ioctl() failed"), std::string::npos);
}

TEST_F(CaptureRefusal, EventIsRaisedBeforeTheExceptionIsBuilt)
{
    // If raising the event fails, that failure reaches the caller and no
    // OxException is built: the event came first.
    EvEvent::setCriticalObserver([](const EvEvent::Raised&) { throw std::runtime_error("event log unavailable"); });
    device->expect(flr::FLR_START_FS.number).fails(kRefused);

    EXPECT_THROW(driver->startFS("/mnt/builtin", 0), std::runtime_error);
}

TEST_F(CaptureRefusal, OtherStartFailuresRaiseNoEvent)
{
    for (int error : {EIO, EPERM, EINVAL, 200, 202}) {
        SCOPED_TRACE(error);
        device->expect(flr::FLR_START_FS.number).fails(error);

        const Thrown thrown = catchOx([&] { driver->startFS("/mnt/volume1", 0); });

        EXPECT_EQ(thrown.function, "FlrDriver::startFS");
        EXPECT_EQ(thrown.message, std::string("FLR_START_FS ioctl() failed: ") + std::strerror(error));
        EXPECT_EQ(thrown.code, error);
    }
    EXPECT_THAT(raised, IsEmpty());
}

TEST_F(CaptureRefusal, OnlyStartFSTreats201AsARefusal)
{
    device->expect(flr::FLR_STOP_FS_EXT.number).fails(kRefused);
    device->expect(flr::FLR_STAT_FS.number).fails(kRefused);

    const Thrown stop = catchOx([&] { driver->stopFS("/mnt/volume1", 0); });
    const Thrown stat = catchOx([&] { static_cast<void>(driver->statFS("/mnt/volume1")); });

    EXPECT_EQ(stop.message, std::string("FLR_STOP_FS_EXT ioctl() failed: ") + std::strerror(kRefused));
    EXPECT_EQ(stop.code, kRefused);
    EXPECT_EQ(stat.message, std::string("FLR_STAT_FS ioctl() failed: ") + std::strerror(kRefused));
    EXPECT_EQ(stat.code, kRefused);
    EXPECT_THAT(raised, IsEmpty());
}

TEST_F(CaptureRefusal, SuccessfulStartAndNullPathRaiseNoEvent)
{
    device->expect(flr::FLR_START_FS.number);

    driver->startFS("/mnt/volume1", 0);
    EXPECT_THROW(driver->startFS(nullptr, 0), OxException);

    EXPECT_THAT(raised, IsEmpty());
    EXPECT_EQ(device->receivedCount(), 1U);
}

} // namespace
