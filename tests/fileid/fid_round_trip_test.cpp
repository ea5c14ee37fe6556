// SPDX-License-Identifier: LGPL-2.1-or-later
// The identifier getFID returns is handed back unchanged: it arrives byte for
// byte at offset 8 of every later record that carries it.

#include <cstdint>

#include "FileIdFixture.h"
#include "fileid/FileIdRecords.h"

namespace {

using flrsim::Bytes;
using flrsim::fieldAt;
using flrsim::sliceAt;
using flrtest::bytesOfFid;
using flrtest::fidPattern;

class FidRoundTrip : public flrtest::DriverTest {};

TEST_F(FidRoundTrip, IdentifierFromGetFIDArrivesWholeInEveryRecordThatCarriesIt)
{
    const fsf_fid answer = fidPattern(11);
    const std::uint64_t fsId = 0xA1B2C3D4E5F60718ULL;
    device->expect(flr::FLR_GET_FID.number).writes(2056, bytesOfFid(answer));
    device->expect(flr::FLR_OPEN_BY_FID.number);
    device->expect(flr::FLR_READLINK.number);
    device->expect(flr::FLR_START_DETAIL_STAT.number);
    device->expect(flr::FLR_STOP_DETAIL_STAT.number);

    const fsf_fid fid = driver->getFID("/mnt/data/file", false);
    driver->openByFID(3, fid, nullptr);
    driver->readLink(fsId, fid);
    driver->startDetailStat(fsId, fid);
    driver->stopDetailStat(fsId, fid, nullptr, nullptr);

    ASSERT_EQ(device->receivedCount(), 5U);
    for (std::size_t i = 1; i < 5; ++i) {
        const Bytes sent = device->record(i);
        EXPECT_EQ(sliceAt(sent, 8, 24), bytesOfFid(answer)) << "record " << i;
    }
    // The file-system identifier precedes it where the record names one.
    for (std::size_t i = 2; i < 5; ++i) {
        EXPECT_EQ(fieldAt<std::uint64_t>(device->record(i), 0), fsId) << "record " << i;
    }
}

} // namespace
