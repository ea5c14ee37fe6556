// SPDX-License-Identifier: LGPL-2.1-or-later
// The driver's per-path settings: access time on and off, attribute flushing
// with its reported value, and exclusions, each record byte for byte.

#include <cerrno>
#include <climits>
#include <cstdint>
#include <iterator>

#include "CaptureTest.h"
#include "capture/CaptureRecords.h"

namespace {

using flrsim::fieldAt;
using flrtest::holdsPathField;

class FileSystemSettings : public flrtest::CaptureTest {};

TEST_F(FileSystemSettings, EnableATimeSendsOneForTrueAndZeroForFalse)
{
    device->expect(flr::FLR_DC_ENABLE_ATIME.number);
    device->expect(flr::FLR_DC_ENABLE_ATIME.number);

    // The same path is sent both times; only the 32-bit flag after it differs.
    driver->dcEnableATime("/mnt/volume1/logs", true);
    driver->dcEnableATime("/mnt/volume1/logs", false);

    for (std::size_t i = 0; i < 2; ++i) {
        const flrsim::Bytes sent = device->record(i);
        ASSERT_EQ(sent.size(), 2052U);
        EXPECT_TRUE(holdsPathField(sent, "/mnt/volume1/logs"));
    }
    // The bool arrives as an int32 at 2048: 1 for true, 0 for false.
    EXPECT_EQ(fieldAt<std::int32_t>(device->record(0), 2048), 1);
    EXPECT_EQ(fieldAt<std::int32_t>(device->record(1), 2048), 0);
}

TEST_F(FileSystemSettings, FlushHandsBackTheDriversValue)
{
    // The top-bit and all-ones values catch any narrowing of the 64-bit result the driver writes
    // at 2048.
    const std::uint64_t values[] = {0, 1, 0x8000000000000000ULL, UINT64_MAX};
    for (std::uint64_t value : values) {
        // Each scripted reply writes one value back. All of them are queued before the first call.
        device->expect(flr::FLR_FLUSH_DC_ATTRS.number).writesValue<std::uint64_t>(2048, value);
    }

    for (std::size_t i = 0; i < std::size(values); ++i) {
        SCOPED_TRACE(values[i]);
        // The preset pattern differs from every expected value, so a missing write-back fails the
        // comparison.
        unsigned long long result = 0x5A5A5A5A5A5A5A5AULL;
        driver->flushDCAttribs("/mnt/volume1", &result);

        EXPECT_EQ(result, values[i]);
        // The caller's variable is not sent: the record's result goes out zero.
        const flrsim::Bytes sent = device->record(i);
        // 2056 bytes: the 2048-byte path field followed by the 8-byte result.
        ASSERT_EQ(sent.size(), 2056U);
        EXPECT_TRUE(holdsPathField(sent, "/mnt/volume1"));
        EXPECT_EQ(fieldAt<std::uint64_t>(sent, 2048), 0U);
    }
}

TEST_F(FileSystemSettings, FlushWithoutAnOutParameterStillIssuesTheCommand)
{
    device->expect(flr::FLR_FLUSH_DC_ATTRS.number).writesValue<std::uint64_t>(2048, 77);

    // A null out-parameter skips only the write-back; exactly one command still reaches the
    // device.
    EXPECT_NO_THROW(driver->flushDCAttribs("/mnt/volume1", nullptr));
    EXPECT_EQ(device->receivedCount(), 1U);
}

TEST_F(FileSystemSettings, FailedFlushLeavesTheCallersVariableUntouched)
{
    device->expect(flr::FLR_FLUSH_DC_ATTRS.number).fails(EIO);
    unsigned long long result = 0x1122334455667788ULL;

    // The failure throws before any write-back, so the pattern set above survives.
    EXPECT_THROW(driver->flushDCAttribs("/mnt/volume1", &result), OxException);
    EXPECT_EQ(result, 0x1122334455667788ULL);
}

TEST_F(FileSystemSettings, ExclusionAlwaysSendsKindTwo)
{
    // These kinds cover zero, small values, the top bit and all ones. None of them reaches the
    // record.
    const unsigned int kinds[] = {0, 1, 2, 3, 0x80000000U, UINT_MAX};
    expectEach(flr::FLR_ADD_EXCLUSION.number, std::size(kinds));

    for (std::size_t i = 0; i < std::size(kinds); ++i) {
        SCOPED_TRACE(kinds[i]);
        driver->addExclusion("/mnt/volume1/tmp", kinds[i]);

        const flrsim::Bytes sent = device->record(i);
        ASSERT_EQ(sent.size(), 2052U);
        EXPECT_TRUE(holdsPathField(sent, "/mnt/volume1/tmp"));
        // Whatever kind the caller passes, the 32-bit field at 2048 is 2.
        EXPECT_EQ(fieldAt<std::uint32_t>(sent, 2048), 2U);
    }
}

} // namespace
