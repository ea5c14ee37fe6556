// SPDX-License-Identifier: LGPL-2.1-or-later
// statFS: the record for each way of naming a file system, and the answer
// read from the driver's state field.

#include <climits>
#include <cstdint>
#include <iterator>

#include "CaptureTest.h"
#include "capture/CaptureRecords.h"

namespace {

using flrsim::allZero;
using flrsim::fieldAt;
using flrtest::holdsPathField;

struct StateCase {
    std::int32_t state;
    bool expected;
};

const StateCase kStates[] = {{0, false}, {1, true}, {2, true}, {-1, true}, {INT_MIN, true}, {INT_MAX, true}};

class FileSystemStatus : public flrtest::CaptureTest {};

TEST_F(FileSystemStatus, ByPathAnswersWhetherTheStateIsNonzero)
{
    for (const StateCase& c : kStates) {
        device->expect(flr::FLR_STAT_FS.number).writesValue<std::int32_t>(2056, c.state);
    }

    for (std::size_t i = 0; i < std::size(kStates); ++i) {
        SCOPED_TRACE(kStates[i].state);
        EXPECT_EQ(driver->statFS("/mnt/volume1"), kStates[i].expected);

        // Fields the query does not set go out cleared.
        const flrsim::Bytes sent = device->record(i);
        ASSERT_EQ(sent.size(), 2064U);
        EXPECT_TRUE(holdsPathField(sent, "/mnt/volume1"));
        EXPECT_TRUE(allZero(sent, 2048, 16)) << "fs_id, state and gap";
    }
}

TEST_F(FileSystemStatus, ByIdentifierAnswersWhetherTheStateIsNonzero)
{
    for (const StateCase& c : kStates) {
        device->expect(flr::FLR_STAT_FS.number).writesValue<std::int32_t>(2056, c.state);
    }

    for (const StateCase& c : kStates) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(driver->statFS(9ULL), c.expected);
    }
}

TEST_F(FileSystemStatus, ByIdentifierSendsAnEmptyPathAndTheIdentifierUnchanged)
{
    const std::uint64_t identifiers[] = {0, 1, 0x0123456789ABCDEFULL, 0x8000000000000000ULL, UINT64_MAX};
    expectEach(flr::FLR_STAT_FS.number, std::size(identifiers));

    for (std::size_t i = 0; i < std::size(identifiers); ++i) {
        SCOPED_TRACE(identifiers[i]);
        static_cast<void>(driver->statFS(static_cast<unsigned long long>(identifiers[i])));

        const flrsim::Bytes sent = device->record(i);
        ASSERT_EQ(sent.size(), 2064U);
        EXPECT_EQ(sent[0], 0) << "empty path";
        EXPECT_TRUE(allZero(sent, 0, 2048)) << "path field";
        EXPECT_EQ(fieldAt<std::uint64_t>(sent, 2048), identifiers[i]);
        EXPECT_TRUE(allZero(sent, 2056, 8)) << "state and gap";
    }
}

TEST_F(FileSystemStatus, StateIsReadAtItsOwnOffsetOnly)
{
    // A nonzero identifier written back and a nonzero gap do not make the
    // answer true: only the 32-bit state at 2056 counts.
    device->expect(flr::FLR_STAT_FS.number)
        .writesValue<std::uint64_t>(2048, UINT64_MAX)
        .writesValue<std::int32_t>(2056, 0)
        .writesValue<std::uint32_t>(2060, 0xFFFFFFFFU);

    EXPECT_FALSE(driver->statFS("/mnt/volume1"));
}

} // namespace
