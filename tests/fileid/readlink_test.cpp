// SPDX-License-Identifier: LGPL-2.1-or-later
// readLink: the identifiers sent whole, the link text read up to its NUL and
// never past the field, and ENOENT/EINVAL answered with an empty string.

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

constexpr std::size_t kRecordSize = 2080;
constexpr std::size_t kTargetOffset = 32;
constexpr std::size_t kTargetSize = 2048;

Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

class ReadLink : public flrtest::DriverTest {};

TEST_F(ReadLink, SendsTheIdentifiersAndReturnsTheLinkText)
{
    const fsf_fid fid = fidPattern(5);
    device->expect(flr::FLR_READLINK.number).writes(kTargetOffset, textBytes(std::string("../shared/data.bin") + '\0'));

    EXPECT_EQ(driver->readLink(0x1122334455667788ULL, fid), "../shared/data.bin");

    const Bytes sent = device->record(0);
    ASSERT_EQ(sent.size(), kRecordSize);
    EXPECT_EQ(fieldAt<std::uint64_t>(sent, 0), 0x1122334455667788ULL);
    EXPECT_EQ(sliceAt(sent, 8, 24), bytesOfFid(fid));
    // The answer field goes out cleared, not with stale stack bytes.
    EXPECT_TRUE(allZero(sent, kTargetOffset, kTargetSize));
}

struct TargetCase {
    const char* name;
    Bytes written; // what the driver puts at the start of the target field
    std::string expected;
};

void PrintTo(const TargetCase& value, std::ostream* out) { *out << value.name; }

class ReadLinkTarget : public flrtest::DriverTest, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(ReadLinkTarget, TextEndsAtTheFirstNulAndNeverPastTheField)
{
    device->expect(flr::FLR_READLINK.number).returns(1).writes(kTargetOffset, GetParam().written);

    const std::string text = driver->readLink(7, fidPattern(9));

    EXPECT_EQ(text.size(), GetParam().expected.size());
    EXPECT_EQ(text, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    FileId, ReadLinkTarget,
    ::testing::Values(TargetCase{"empty", Bytes{0}, ""},
                      TargetCase{"text_then_nul_then_more", textBytes(std::string("abc\0def", 8)), "abc"},
                      TargetCase{"longest_with_nul", textBytes(std::string(2047, 'p') + '\0'), std::string(2047, 'p')},
                      // A driver that fills the whole field without a NUL:
                      // the text stops at the field's end, not in the stack.
                      TargetCase{"no_nul_in_the_field", textBytes(std::string(kTargetSize, 'x')),
                                 std::string(kTargetSize, 'x')}),
    [](const auto& info) { return std::string(info.param.name); });

class ReadLinkAnswer : public flrtest::DriverTest, public ::testing::WithParamInterface<ErrnoCase> {};

TEST_P(ReadLinkAnswer, ReturnsAnEmptyStringWithoutThrowing)
{
    device->expect(flr::FLR_READLINK.number).fails(GetParam().error);
    std::string text = "unchanged";

    EXPECT_NO_THROW(text = driver->readLink(7, fidPattern(9)));

    EXPECT_EQ(text, "");
}

INSTANTIATE_TEST_SUITE_P(FileId, ReadLinkAnswer,
                         ::testing::Values(ErrnoCase{"ENOENT", ENOENT}, ErrnoCase{"EINVAL", EINVAL}),
                         flrtest::errnoCaseName);

class ReadLinkFailure : public flrtest::DriverTest, public ::testing::WithParamInterface<ErrnoCase> {};

TEST_P(ReadLinkFailure, ThrowsTheCommandFailure)
{
    const int error = GetParam().error;
    device->expect(flr::FLR_READLINK.number).fails(error);

    const Thrown thrown = catchOx([&] { driver->readLink(7, fidPattern(9)); });

    EXPECT_TRUE(flrtest::isCommandFailure(thrown, "FlrDriver::readLink", "FLR_READLINK", error));
}

// ESTALE is an answer for openByFID but a failure here.
INSTANTIATE_TEST_SUITE_P(FileId, ReadLinkFailure,
                         ::testing::Values(ErrnoCase{"ESTALE", ESTALE}, ErrnoCase{"EIO", EIO},
                                           ErrnoCase{"EACCES", EACCES}, ErrnoCase{"ENOTDIR", ENOTDIR}),
                         flrtest::errnoCaseName);

} // namespace
