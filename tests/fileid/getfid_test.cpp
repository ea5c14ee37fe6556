// SPDX-License-Identifier: LGPL-2.1-or-later
// getFID: the path by the path-field rule, the flag as one byte, and the
// identifier handed back whole.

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
using flrsim::textAt;
using flrtest::bytesOfFid;
using flrtest::catchOx;
using flrtest::ErrnoCase;
using flrtest::fidPattern;
using flrtest::Thrown;

// The record getFID sends is 2080 bytes. The path field is bytes 0 to 2047 and the flag byte is at
// 2048. Bytes 2049 to 2055 are a gap, and the 24-byte identifier field starts at 2056 (2056 + 24 =
// 2080).
constexpr std::size_t kRecordSize = 2080;
constexpr std::size_t kFlagOffset = 2048;
constexpr std::size_t kFidOffset = 2056;

class GetFID : public flrtest::DriverTest {};

TEST_F(GetFID, SendsThePathAndReturnsTheIdentifierTheDriverWrote)
{
    const fsf_fid answer = fidPattern(3);
    // The device answers by writing the pattern into the identifier field, and getFID must return
    // exactly those 24 bytes.
    device->expect(flr::FLR_GET_FID.number).writes(kFidOffset, bytesOfFid(answer));
    const std::string path = "/mnt/archive/projects/report.txt";

    const fsf_fid fid = driver->getFID(path.c_str(), true);

    EXPECT_EQ(bytesOfFid(fid), bytesOfFid(answer));
    const Bytes sent = device->record(0);
    ASSERT_EQ(sent.size(), kRecordSize);
    EXPECT_EQ(textAt(sent, 0, 2048), path);
    // A 32-character path leaves bytes 32 to 2047 of the field, 2016 bytes, which must all be NUL.
    EXPECT_TRUE(allZero(sent, path.size(), 2048 - path.size())) << "the rest of the path field is NUL";
    // Nothing stale goes out in the gap or the identifier field.
    EXPECT_TRUE(allZero(sent, 2049, 7));
    // The record as sent still has zeros here, although the device writes the answer at this
    // offset afterwards.
    EXPECT_TRUE(allZero(sent, kFidOffset, 24));
}

TEST_F(GetFID, PositiveResultIsSuccess)
{
    const fsf_fid answer = fidPattern(40);
    // The ioctl returns 9 rather than 0, and getFID still reads and returns the identifier.
    device->expect(flr::FLR_GET_FID.number).returns(9).writes(kFidOffset, bytesOfFid(answer));

    EXPECT_EQ(bytesOfFid(driver->getFID("/mnt/a", false)), bytesOfFid(answer));
}

struct FlagCase {
    bool flag;
    std::uint8_t byte;
};

// Prints the case as true or false, so a failing parameter is readable.
void PrintTo(const FlagCase& value, std::ostream* out) { *out << (value.flag ? "true" : "false"); }

class GetFIDFlag : public flrtest::DriverTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(GetFIDFlag, SendsTheFlagAsOneByte)
{
    device->expect(flr::FLR_GET_FID.number);

    driver->getFID("/mnt/a", GetParam().flag);

    EXPECT_EQ(device->record(0).at(kFlagOffset), GetParam().byte);
}

// false must arrive as byte 0 and true as byte 1.
INSTANTIATE_TEST_SUITE_P(FileId, GetFIDFlag, ::testing::Values(FlagCase{false, 0}, FlagCase{true, 1}),
                         [](const auto& info) { return info.param.flag ? std::string("true") : std::string("false"); });

struct PathCase {
    std::size_t length;
    std::size_t arrives;
};

void PrintTo(const PathCase& value, std::ostream* out) { *out << "length " << value.length; }

class GetFIDPath : public flrtest::DriverTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(GetFIDPath, ArrivesWholeUpTo2047BytesAndCutBeyond)
{
    device->expect(flr::FLR_GET_FID.number);
    // Distinct characters, so a cut at the wrong place shows.
    std::string path(GetParam().length, ' ');
    // The characters cycle a to z, so index 26 is 'a' again.
    for (std::size_t i = 0; i < path.size(); ++i) {
        path[i] = static_cast<char>('a' + i % 26);
    }

    driver->getFID(path.c_str(), false);

    const Bytes sent = device->record(0);
    // The field holds at most 2047 characters and a NUL. A 2048- or 5000-character path arrives as
    // its first 2047 characters.
    EXPECT_EQ(textAt(sent, 0, 2048), path.substr(0, GetParam().arrives));
    // Byte 2047 is NUL in every case, even at length 2047, where the path fills everything before
    // it.
    EXPECT_EQ(sent.at(2047), 0);
    // The flag after the field is not overwritten by a long path.
    EXPECT_EQ(sent.at(kFlagOffset), 0);
}

// The cases sit on both sides of the limit: 2046 and 2047 arrive whole, while 2048 and 5000 are
// cut to 2047.
INSTANTIATE_TEST_SUITE_P(FileId, GetFIDPath,
                         ::testing::Values(PathCase{1, 1}, PathCase{2046, 2046}, PathCase{2047, 2047},
                                           PathCase{2048, 2047}, PathCase{5000, 2047}),
                         [](const auto& info) { return "length_" + std::to_string(info.param.length); });

class GetFIDFailure : public flrtest::DriverTest, public ::testing::WithParamInterface<ErrnoCase> {};

TEST_P(GetFIDFailure, ThrowsTheCommandFailure)
{
    const int error = GetParam().error;
    // Any of these errno values is thrown as a command failure that names the function, the
    // command and the errno.
    device->expect(flr::FLR_GET_FID.number).fails(error);

    const Thrown thrown = catchOx([&] { driver->getFID("/mnt/a", true); });

    EXPECT_TRUE(flrtest::isCommandFailure(thrown, "FlrDriver::getFID", "FLR_GET_FID", error));
}

INSTANTIATE_TEST_SUITE_P(FileId, GetFIDFailure,
                         ::testing::Values(ErrnoCase{"ENOENT", ENOENT}, ErrnoCase{"ESTALE", ESTALE},
                                           ErrnoCase{"EACCES", EACCES}, ErrnoCase{"EIO", EIO}),
                         flrtest::errnoCaseName);

TEST_F(GetFID, NullPathIsRefusedWithoutSendingAnything)
{
    // A null path throws EINVAL before any ioctl, so the device receives no record.
    const Thrown thrown = catchOx([&] { driver->getFID(nullptr, true); });

    EXPECT_EQ(thrown.function, "FlrDriver::getFID");
    EXPECT_EQ(thrown.message, "FLR_GET_FID ioctl() not issued: null string argument");
    EXPECT_EQ(thrown.code, EINVAL);
    EXPECT_EQ(device->receivedCount(), 0U);
}

} // namespace
