// SPDX-License-Identifier: LGPL-2.1-or-later
// startDetailStat and stopDetailStat: the identifiers sent whole, the stop's
// two values stored only through the out-parameters given and only on
// success, and every refusal (ENOENT included) thrown.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "FileIdFixture.h"
#include "fileid/FileIdRecords.h"

namespace {

using flrsim::allZero;
using flrsim::Bytes;
using flrsim::fieldAt;
using flrsim::sliceAt;
using flrtest::bytesOfFid;
using flrtest::catchOx;
using flrtest::ErrnoCase;
using flrtest::fidPattern;
using flrtest::Thrown;

// Every byte of kFsId differs from the others, so a field written at the wrong offset or cut short
// shows in the record.
constexpr std::uint64_t kFsId = 0x8877665544332211ULL;
constexpr std::uint64_t kDriverValue64 = 0xDEADBEEFCAFEF00DULL;
// The value is negative, so a sign lost between the record and the out-parameter shows.
constexpr std::int32_t kDriverValue32 = -12345;
// What the caller's variables hold before a call.
constexpr unsigned long long kUntouched64 = 0x5555555555555555ULL;
constexpr int kUntouched32 = 0x55555555;

class DetailStat : public flrtest::DriverTest {};

TEST_F(DetailStat, StartSendsTheIdentifiersByteForByte)
{
    const fsf_fid fid = fidPattern(21);
    // A positive return of 4 still counts as success, and nothing is thrown.
    device->expect(flr::FLR_START_DETAIL_STAT.number).returns(4);

    driver->startDetailStat(kFsId, fid);

    const Bytes sent = device->record(0);
    // The record is 32 bytes: the fs_id at 0 and the 24-byte identifier at 8.
    ASSERT_EQ(sent.size(), 32U);
    EXPECT_EQ(fieldAt<std::uint64_t>(sent, 0), kFsId);
    EXPECT_EQ(sliceAt(sent, 8, 24), bytesOfFid(fid));
}

TEST_F(DetailStat, StopSendsTheIdentifiersAndClearedAnswerFields)
{
    const fsf_fid fid = fidPattern(33);
    device->expect(flr::FLR_STOP_DETAIL_STAT.number);

    // Both out-parameters may be null, and the command is still issued.
    driver->stopDetailStat(kFsId, fid, nullptr, nullptr);

    const Bytes sent = device->record(0);
    // The record is 48 bytes: the identifiers laid out as in the start record, then the answer
    // fields, with value64 at 32 and value32 at 40.
    ASSERT_EQ(sent.size(), 48U);
    EXPECT_EQ(fieldAt<std::uint64_t>(sent, 0), kFsId);
    EXPECT_EQ(sliceAt(sent, 8, 24), bytesOfFid(fid));
    // Bytes 32 to 47 hold both answer fields and the padding after value32, and all of them must
    // be zero as sent.
    EXPECT_TRUE(allZero(sent, 32, 16)) << "no stale stack bytes reach the driver";
}

// Records which of stopDetailStat's two out-parameters a case passes; a null one must stay
// unwritten.
struct OutCase {
    const char* name;
    bool want64;
    bool want32;
};

void PrintTo(const OutCase& value, std::ostream* out) { *out << value.name; }

class DetailStatStop : public flrtest::DriverTest, public ::testing::WithParamInterface<OutCase> {};

TEST_P(DetailStatStop, WritesOnlyTheOutParametersGiven)
{
    // The scripted driver writes both answers into the record, so only the library decides which
    // of them reach the caller.
    device->expect(flr::FLR_STOP_DETAIL_STAT.number)
        .returns(2)
        .writesValue(32, kDriverValue64)
        .writesValue(40, kDriverValue32);
    unsigned long long value64 = kUntouched64;
    int value32 = kUntouched32;

    driver->stopDetailStat(kFsId, fidPattern(2), GetParam().want64 ? &value64 : nullptr,
                           GetParam().want32 ? &value32 : nullptr);

    // A variable whose pointer was withheld keeps its 0x55 pattern.
    EXPECT_EQ(value64, GetParam().want64 ? kDriverValue64 : kUntouched64);
    EXPECT_EQ(value32, GetParam().want32 ? kDriverValue32 : kUntouched32);
}

// The four cases cover every mix of given and null out-parameters.
INSTANTIATE_TEST_SUITE_P(FileId, DetailStatStop,
                         ::testing::Values(OutCase{"both", true, true}, OutCase{"value64_only", true, false},
                                           OutCase{"value32_only", false, true}, OutCase{"neither", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

class DetailStatFailure : public flrtest::DriverTest, public ::testing::WithParamInterface<ErrnoCase> {};

TEST_P(DetailStatFailure, StartThrowsEveryRefusal)
{
    const int error = GetParam().error;
    device->expect(flr::FLR_START_DETAIL_STAT.number).fails(error);

    const Thrown thrown = catchOx([&] { driver->startDetailStat(kFsId, fidPattern(2)); });

    EXPECT_TRUE(flrtest::isCommandFailure(thrown, "FlrDriver::startDetailStat", "FLR_START_DETAIL_STAT", error));
}

TEST_P(DetailStatFailure, StopThrowsEveryRefusalAndLeavesTheOutParametersAlone)
{
    const int error = GetParam().error;
    device->expect(flr::FLR_STOP_DETAIL_STAT.number).fails(error);
    // Two answers are queued, one for each of the two calls below.
    device->expect(flr::FLR_STOP_DETAIL_STAT.number).fails(error);
    unsigned long long value64 = kUntouched64;
    int value32 = kUntouched32;

    const Thrown withOut = catchOx([&] { driver->stopDetailStat(kFsId, fidPattern(2), &value64, &value32); });
    const Thrown withoutOut = catchOx([&] { driver->stopDetailStat(kFsId, fidPattern(2), nullptr, nullptr); });

    for (const Thrown& thrown : {withOut, withoutOut}) {
        EXPECT_TRUE(flrtest::isCommandFailure(thrown, "FlrDriver::stopDetailStat", "FLR_STOP_DETAIL_STAT", error));
    }
    // Neither failing call wrote through the out-parameters it was given.
    EXPECT_EQ(value64, kUntouched64);
    EXPECT_EQ(value32, kUntouched32);
}

// ENOENT and ESTALE are answers elsewhere, failures here.
INSTANTIATE_TEST_SUITE_P(FileId, DetailStatFailure,
                         ::testing::Values(ErrnoCase{"ENOENT", ENOENT}, ErrnoCase{"ESTALE", ESTALE},
                                           ErrnoCase{"EINVAL", EINVAL}, ErrnoCase{"EIO", EIO}),
                         flrtest::errnoCaseName);

} // namespace
