// SPDX-License-Identifier: LGPL-2.1-or-later
// The request frame every method goes through: one ioctl with the record,
// success on any non-negative result, and the failure exception.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "DeviceTest.h"
#include "driver/RequestFrame.h"
#include "journal/JournalRecords.h"

namespace {

using flrtest::catchOx;
using flrtest::Thrown;

// Talks to the simulated node through a descriptor of its own, as the
// handle does with its own.
class RequestFrame : public flrtest::DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        fd = ::open("/dev/vider", O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override
    {
        ::close(fd);
        DeviceTest::TearDown();
    }

    int fd = -1;
};

TEST_F(RequestFrame, ZeroAndPositiveResultsAreBothSuccess)
{
    device->expect(flr::FLR_INJECT_NOOP.number).returns(0).writesValue<std::uint64_t>(0, 11);
    device->expect(flr::FLR_INJECT_NOOP.number).returns(7).writesValue<std::uint64_t>(0, 22);

    for (std::uint64_t expected : {11U, 22U}) {
        flr::flr_inject_noop_args record{};
        EXPECT_NO_THROW(flr::request(fd, "FlrDriver::injectNOOP", flr::FLR_INJECT_NOOP, record));
        EXPECT_EQ(record.value0, expected);
    }
}

TEST_F(RequestFrame, SendsTheRecordItWasGiven)
{
    device->expect(flr::FLR_INJECT_UNSTUB.number);
    flr::flr_inject_unstub_args record{};
    record.fs_id = 0x0102030405060708ULL;
    record.fid.bytes[23] = 0x5A;

    flr::request(fd, "FlrDriver::injectUNSTUB", flr::FLR_INJECT_UNSTUB, record);

    const flrsim::Bytes sent = device->record(0);
    ASSERT_EQ(sent.size(), 32U);
    EXPECT_EQ(flrsim::fieldAt<std::uint64_t>(sent, 0), 0x0102030405060708ULL);
    // Host byte order on the wire: most significant byte first on big-endian
    // machines (64-bit PowerPC), last on little-endian ones.
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    EXPECT_EQ(flrsim::sliceAt(sent, 0, 8), (flrsim::Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
#else
    EXPECT_EQ(flrsim::sliceAt(sent, 0, 8), (flrsim::Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
#endif
    EXPECT_EQ(sent[31], 0x5A);
}

TEST_F(RequestFrame, FailureThrowsTheCommandNameSystemTextAndErrno)
{
    device->expect(flr::FLR_RESET_SEQNUM.number).fails(EIO);
    flr::flr_reset_seqnum_args record{};

    const Thrown thrown = catchOx([&] { flr::request(fd, "FlrDriver::resetSeqNum", flr::FLR_RESET_SEQNUM, record); });

    EXPECT_TRUE(flrtest::isCommandFailure(thrown, "FlrDriver::resetSeqNum", "FLR_RESET_SEQNUM", EIO));
}

TEST_F(RequestFrame, ErrnoWithoutASystemTextStillReachesTheCaller)
{
    device->expect(flr::FLR_RESET_SEQNUM.number).fails(201);
    flr::flr_reset_seqnum_args record{};

    const Thrown thrown = catchOx([&] { flr::request(fd, "FlrDriver::resetSeqNum", flr::FLR_RESET_SEQNUM, record); });

    EXPECT_EQ(thrown.code, 201);
    EXPECT_EQ(thrown.message, std::string("FLR_RESET_SEQNUM ioctl() failed: ") + std::strerror(201));
}

TEST_F(RequestFrame, TryRequestReportsErrnoWithoutThrowing)
{
    device->expect(flr::FLR_GET_NEXT_JOURNAL_ENTRY.number).fails(EAGAIN);
    device->expect(flr::FLR_GET_NEXT_JOURNAL_ENTRY.number).returns(3);
    flr::flr_get_next_journal_entry_args record{};

    EXPECT_EQ(flr::tryRequest(fd, flr::FLR_GET_NEXT_JOURNAL_ENTRY, record), EAGAIN);
    // The descriptor stays usable after a failure: the next command goes out.
    EXPECT_EQ(flr::tryRequest(fd, flr::FLR_GET_NEXT_JOURNAL_ENTRY, record), 0);
    EXPECT_EQ(device->receivedCount(), 2U);
}

} // namespace
