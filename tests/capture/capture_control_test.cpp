// SPDX-License-Identifier: LGPL-2.1-or-later
// The records of starting and stopping capture, byte for byte: options
// passed through unchanged, and the two stop forms each leaving the other's
// field zero.

#include <climits>
#include <cstdint>
#include <iterator>
#include <string>

#include "CaptureTest.h"
#include "capture/CaptureRecords.h"

namespace {

using flrsim::allZero;
using flrsim::fieldAt;
using flrtest::holdsPathField;

// Sign-bit and extreme values make any narrowing or sign change of the 32-bit options field
// visible.
const int kOptions[] = {0, 1, 3, -1, INT_MIN, INT_MAX};

// The top-bit and all-ones identifiers catch any truncation of the 64-bit identifier field.
const std::uint64_t kIdentifiers[] = {0, 1, 0x0123456789ABCDEFULL, 0x8000000000000000ULL, UINT64_MAX};

class CaptureControl : public flrtest::CaptureTest {};

TEST_F(CaptureControl, StartFSSendsPathThenOptionsUnchanged)
{
    // Every command is scripted before the first call; record(i) is the i-th record the device
    // received.
    expectEach(flr::FLR_START_FS.number, std::size(kOptions));

    for (std::size_t i = 0; i < std::size(kOptions); ++i) {
        SCOPED_TRACE(kOptions[i]);
        driver->startFS("/mnt/volume1", kOptions[i]);

        const flrsim::Bytes sent = device->record(i);
        // 2052 bytes: the 2048-byte path field followed by the 4-byte options.
        ASSERT_EQ(sent.size(), 2052U);
        EXPECT_TRUE(holdsPathField(sent, "/mnt/volume1"));
        EXPECT_EQ(fieldAt<std::int32_t>(sent, 2048), kOptions[i]);
    }
}

TEST_F(CaptureControl, StartFSSucceedsOnAPositiveResult)
{
    device->expect(flr::FLR_START_FS.number).returns(5);
    EXPECT_NO_THROW(driver->startFS("/mnt/volume1", 0));
}

TEST_F(CaptureControl, StopFSByPathSendsIdentifierZero)
{
    expectEach(flr::FLR_STOP_FS_EXT.number, std::size(kOptions));

    for (std::size_t i = 0; i < std::size(kOptions); ++i) {
        SCOPED_TRACE(kOptions[i]);
        driver->stopFS("/mnt/volume1", kOptions[i]);

        const flrsim::Bytes sent = device->record(i);
        // 2064 bytes: the path (2048), the options (4), the alignment gap (4) and the identifier
        // at 2056 (8).
        ASSERT_EQ(sent.size(), 2064U);
        EXPECT_TRUE(holdsPathField(sent, "/mnt/volume1"));
        EXPECT_EQ(fieldAt<std::int32_t>(sent, 2048), kOptions[i]);
        EXPECT_TRUE(allZero(sent, 2052, 4)) << "alignment gap";
        EXPECT_EQ(fieldAt<std::uint64_t>(sent, 2056), 0U);
    }
}

TEST_F(CaptureControl, StopFSByIdentifierSendsAnEmptyPathAndTheIdentifierUnchanged)
{
    expectEach(flr::FLR_STOP_FS_EXT.number, std::size(kIdentifiers));

    for (std::size_t i = 0; i < std::size(kIdentifiers); ++i) {
        SCOPED_TRACE(kIdentifiers[i]);
        // XOR with the index varies the options between iterations. For example, i = 3 gives -1 ^
        // 3 = -4.
        const int options = kOptions[i % std::size(kOptions)] ^ static_cast<int>(i);
        // The unsigned long cast selects the identifier overload rather than the path one.
        driver->stopFS(static_cast<unsigned long>(kIdentifiers[i]), options);

        const flrsim::Bytes sent = device->record(i);
        ASSERT_EQ(sent.size(), 2064U);
        EXPECT_TRUE(allZero(sent, 0, 2048)) << "path field";
        EXPECT_EQ(fieldAt<std::int32_t>(sent, 2048), options);
        EXPECT_TRUE(allZero(sent, 2052, 4)) << "alignment gap";
        EXPECT_EQ(fieldAt<std::uint64_t>(sent, 2056), kIdentifiers[i]);
    }
}

TEST_F(CaptureControl, StopFSWithEmptyPathAndWithIdentifierZeroSendIdenticalRecords)
{
    for (int options : {0, -7, INT_MAX}) {
        SCOPED_TRACE(options);
        device->expect(flr::FLR_STOP_FS_EXT.number);
        device->expect(flr::FLR_STOP_FS_EXT.number);
        // The record indexes are taken relative to the count before this pair, so they stay
        // correct across iterations.
        const std::size_t first = device->receivedCount();

        driver->stopFS("", options);
        driver->stopFS(0UL, options);

        // An empty path and identifier zero must produce byte-identical records, options included.
        EXPECT_EQ(device->record(first), device->record(first + 1));
        EXPECT_EQ(fieldAt<std::int32_t>(device->record(first), 2048), options);
    }
}

TEST_F(CaptureControl, HandleStaysUsableAfterAFailedStop)
{
    // The first stop fails with EBUSY and the second succeeds, which shows the failure did not
    // close the handle. record(1) is the second request.
    device->expect(flr::FLR_STOP_FS_EXT.number).fails(EBUSY);
    device->expect(flr::FLR_STOP_FS_EXT.number);

    EXPECT_THROW(driver->stopFS(7UL, 0), OxException);
    EXPECT_NO_THROW(driver->stopFS(7UL, 0));
    EXPECT_EQ(fieldAt<std::uint64_t>(device->record(1), 2056), 7U);
}

} // namespace
