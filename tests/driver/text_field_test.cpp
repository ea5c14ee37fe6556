// SPDX-License-Identifier: LGPL-2.1-or-later
// The fixed-width text fields: strings cut to N-1 bytes, always ended by a
// NUL, the rest of the field zero; a null string refused.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "DeviceTest.h"
#include "driver/TextField.h"

namespace {

using flrtest::catchOx;

// One input length and how many of its bytes the 2048-byte field must keep before the zeros begin.
struct Case {
    std::size_t length;
    std::size_t expectedLength;
};

TEST(TextField, CutsToWidthMinusOneAndZeroFillsTheRest)
{
    // The lengths straddle the cut at 2047: 2047 bytes fit whole with the NUL in byte 2047, while
    // 2048 and 5000 both keep only their first 2047.
    for (const Case c : {Case{0, 0}, Case{5, 5}, Case{2046, 2046}, Case{2047, 2047}, Case{2048, 2047},
                         Case{5000, 2047}}) {
        SCOPED_TRACE(c.length);
        char field[2048];
        // Every byte starts as 0x7F, so the zero check below catches any byte the copy leaves
        // unwritten.
        std::memset(field, 0x7F, sizeof field);
        const std::string text(c.length, 'p');

        flr::copyTextField(field, text.c_str(), "FlrDriver::startFS", "FLR_START_FS");

        EXPECT_EQ(std::string(field, c.expectedLength), text.substr(0, c.expectedLength));
        for (std::size_t i = c.expectedLength; i < sizeof field; ++i) {
            ASSERT_EQ(field[i], '\0') << "byte " << i;
        }
    }
}

TEST(TextField, ShortFieldsFollowTheSameRule)
{
    char field[128];
    const std::string text(200, 's');
    flr::copyTextField(field, text.c_str(), "FlrDriver::injectSNAP", "FLR_INJECT_SNAP");
    // 200 bytes go into a 128-byte field; std::string(field) stops at the NUL in byte 127, so
    // exactly 127 's' must survive.
    EXPECT_EQ(std::string(field), std::string(127, 's'));
    EXPECT_EQ(field[127], '\0');
}

TEST(TextField, NullStringIsRefusedWithEinvalNamingTheCommand)
{
    char field[256];
    const flrtest::Thrown thrown =
        catchOx([&] { flr::copyTextField(field, nullptr, "FlrDriver::injectSTUB", "FLR_INJECT_STUB"); });
    EXPECT_EQ(thrown.function, "FlrDriver::injectSTUB");
    EXPECT_EQ(thrown.message, "FLR_INJECT_STUB ioctl() not issued: null string argument");
    EXPECT_EQ(thrown.code, EINVAL);
}

} // namespace
