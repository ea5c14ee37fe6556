// SPDX-License-Identifier: LGPL-2.1-or-later
// What every method that takes a path has in common: the path field of its
// record (cut to 2047 bytes, zero to the end, never an error), the refusal of
// a null path before anything is sent, and the exact exception of a failed
// command, identifier forms included.

#include <cerrno>
#include <cstring>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>

#include "CaptureTest.h"
#include "capture/CaptureRecords.h"

namespace {

using flrtest::catchOx;
using flrtest::holdsPathField;
using flrtest::pathOfLength;
using flrtest::Thrown;

// One row per method that takes a path: the command it must send, that command's full record size,
// and the function and command names its exception must carry.
struct PathMethod {
    const char* label;
    unsigned long command;
    // Fixed per command, so a record keeps this size whatever the path length: for startFS a
    // 5000-byte path still arrives as a 2052-byte record.
    std::size_t recordSize;
    const char* function;
    const char* commandName;
    // Binds the method's other arguments to fixed values, so each row varies only the path.
    std::function<void(FlrDriver&, const char*)> call;
};

// Names the method in test output instead of dumping the row's bytes.
void PrintTo(const PathMethod& method, std::ostream* out)
{
    *out << method.label;
}

const PathMethod kPathMethods[] = {
    {"startFS", flr::FLR_START_FS.number, 2052, "FlrDriver::startFS", "FLR_START_FS",
     [](FlrDriver& d, const char* p) { d.startFS(p, 0); }},
    {"stopFS", flr::FLR_STOP_FS_EXT.number, 2064, "FlrDriver::stopFS", "FLR_STOP_FS_EXT",
     [](FlrDriver& d, const char* p) { d.stopFS(p, 0); }},
    {"statFS", flr::FLR_STAT_FS.number, 2064, "FlrDriver::statFS", "FLR_STAT_FS",
     [](FlrDriver& d, const char* p) { static_cast<void>(d.statFS(p)); }},
    {"dcEnableATime", flr::FLR_DC_ENABLE_ATIME.number, 2052, "FlrDriver::dsEnableATime", "FLR_DC_ENABLE_ATIME",
     [](FlrDriver& d, const char* p) { d.dcEnableATime(p, true); }},
    {"flushDCAttribs", flr::FLR_FLUSH_DC_ATTRS.number, 2056, "FlrDriver::flushDCAttribs", "FLR_FLUSH_DC_ATTRS",
     [](FlrDriver& d, const char* p) { d.flushDCAttribs(p, nullptr); }},
    {"addExclusion", flr::FLR_ADD_EXCLUSION.number, 2052, "FlrDriver::addExclusion", "FLR_ADD_EXCLUSION",
     [](FlrDriver& d, const char* p) { d.addExclusion(p, 0); }},
};

class PathArgument : public flrtest::CaptureTest, public ::testing::WithParamInterface<PathMethod> {};

// The lengths straddle the 2047-byte field: 2046 and 2047 arrive whole, while 2048, 2049 and 5000
// arrive as their first 2047 bytes with the rest of the field zero.
TEST_P(PathArgument, PathArrivesCutTo2047BytesAndZeroFilled)
{
    const PathMethod& method = GetParam();
    const std::size_t lengths[] = {0, 1, 15, 2046, 2047, 2048, 2049, 5000};
    // All eight commands are scripted before the first call, one per length, so the device accepts
    // them in order.
    expectEach(method.command, std::size(lengths));

    for (std::size_t i = 0; i < std::size(lengths); ++i) {
        SCOPED_TRACE(lengths[i]);
        const std::string path = pathOfLength(lengths[i]);
        method.call(*driver, path.c_str());

        // Each call sends exactly one record, so the i-th record received belongs to the i-th
        // length.
        const flrsim::Bytes sent = device->record(i);
        ASSERT_EQ(sent.size(), method.recordSize);
        EXPECT_TRUE(holdsPathField(sent, path));
    }
}

// Nothing is scripted here, so any command that did go out would also count as an unexpected
// arrival.
TEST_P(PathArgument, NullPathIsRefusedWithoutSendingAnything)
{
    const PathMethod& method = GetParam();

    const Thrown thrown = catchOx([&] { method.call(*driver, nullptr); });

    EXPECT_EQ(thrown.function, method.function);
    EXPECT_EQ(thrown.message, std::string(method.commandName) + " ioctl() not issued: null string argument");
    EXPECT_EQ(thrown.file, "FlrDriver");
    // A null path is reported as EINVAL, a caller error rather than a device errno.
    EXPECT_EQ(thrown.code, EINVAL);
    EXPECT_EQ(device->receivedCount(), 0U);
}

TEST_P(PathArgument, FailedCommandThrowsItsNameSystemTextAndErrno)
{
    const PathMethod& method = GetParam();
    for (int error : {EIO, EPERM, ENOENT}) {
        SCOPED_TRACE(error);
        // Each failure is scripted just before its call, so the three iterations use three
        // separate expectations.
        device->expect(method.command).fails(error);

        const Thrown thrown = catchOx([&] { method.call(*driver, "/srv/data"); });

        EXPECT_EQ(thrown.function, method.function);
        EXPECT_EQ(thrown.message, std::string(method.commandName) + " ioctl() failed: " + std::strerror(error));
        EXPECT_EQ(thrown.file, "FlrDriver");
        EXPECT_EQ(thrown.code, error);
    }
}

// Each instance is named by its row's label.
INSTANTIATE_TEST_SUITE_P(CaptureMethods, PathArgument, ::testing::ValuesIn(kPathMethods),
                         [](const ::testing::TestParamInfo<PathMethod>& info) { return info.param.label; });

// The identifier forms fail exactly like their path forms.
class IdentifierForm : public flrtest::CaptureTest {};

TEST_F(IdentifierForm, StopFSFailureNamesStopFSAndItsCommand)
{
    device->expect(flr::FLR_STOP_FS_EXT.number).fails(ENXIO);

    // 42UL selects the identifier overload of stopFS instead of the one taking a path.
    const Thrown thrown = catchOx([&] { driver->stopFS(42UL, 0); });

    EXPECT_TRUE(flrtest::isCommandFailure(thrown, "FlrDriver::stopFS", "FLR_STOP_FS_EXT", ENXIO));
}

TEST_F(IdentifierForm, StatFSFailureNamesStatFSAndItsCommand)
{
    device->expect(flr::FLR_STAT_FS.number).fails(ESTALE);

    // An unsigned long long argument selects statFS's identifier form; its result is dropped.
    const Thrown thrown = catchOx([&] { static_cast<void>(driver->statFS(42ULL)); });

    EXPECT_TRUE(flrtest::isCommandFailure(thrown, "FlrDriver::statFS", "FLR_STAT_FS", ESTALE));
}

} // namespace
