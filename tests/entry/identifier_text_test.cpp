// SPDX-License-Identifier: LGPL-2.1-or-later
// File identifiers to and from their hex text, for the driver's vider_fid
// and the library's fsf_fid alike.

#include <gtest/gtest.h>

#include <string>

#include <FlrDriver.h>
#include <vider_entry.h>

#include "EntryBuilder.h"

namespace {

TEST(IdentifierText, IsTheBytesInOrder)
{
    vider_fid fid{};
    unsigned char bytes[sizeof fid];
    // Byte i is i * 11 + 0x0f cut to 8 bits: 0x0f, 0x1a, 0x25 and so on, up to byte 22 at 257,
    // which wraps to 0x01, and byte 23 at 0x0c. Every byte is distinct, so its place in the text
    // shows.
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        bytes[i] = static_cast<unsigned char>(i * 11 + 0x0f);
    }
    std::memcpy(&fid, bytes, sizeof fid);
    const std::string text = vider::fidToHex(fid);
    // The text is two lowercase hex digits per byte, in memory order, with no separators.
    EXPECT_EQ(text, "0f1a25303b46515c67727d88939ea9b4bfcad5e0ebf6010c");
    EXPECT_EQ(text.size(), vider::kFidTextLength);
}

TEST(IdentifierText, RoundTripsForBothIdentifierTypes)
{
    // Both the dev and the handle word have their top bit set, so a sign or width slip in the
    // round trip changes the text.
    const vider_fid fid = entrytest::fidOf(0xfedcba9876543210ULL, 0x80000001U);
    const std::string text = vider::fidToHex(fid);
    const std::optional<vider_fid> back = vider::fidFromHex(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(vider::sameFid(*back, fid));

    // The same 48 digits read as an fsf_fid give back the same text, and fsIdOfFid answers the
    // same dev from either type.
    const std::optional<fsf_fid> library = vider::fidFromHex<fsf_fid>(text);
    ASSERT_TRUE(library.has_value());
    EXPECT_EQ(vider::fidToHex(*library), text);
    EXPECT_EQ(vider::fsIdOfFid(*library), 0xfedcba9876543210ULL);
    EXPECT_EQ(vider::fsIdOfFid(fid), 0xfedcba9876543210ULL);
}

TEST(IdentifierText, UpperCaseDigitsAreRead)
{
    const std::string lower(48, 'a');
    const std::string upper(48, 'A');
    ASSERT_TRUE(vider::fidFromHex(upper).has_value());
    // Upper-case input is accepted, but the text written back is always lower case.
    EXPECT_EQ(vider::fidToHex(*vider::fidFromHex(upper)), lower);
}

TEST(IdentifierText, RefusesAnythingButFortyEightHexDigits)
{
    const std::string good(48, '1');
    // Refused inputs: empty, one digit short, one digit over, a non-hex 'g', a leading space, an
    // embedded NUL (so the check counts the string's length, not up to a NUL), a "0x" prefix, and
    // a byte 0xff.
    for (const std::string& bad : {std::string(), std::string(47, '1'), good + "1", good.substr(0, 47) + "g",
                                   " " + good.substr(1), good.substr(0, 20) + std::string("\0", 1) + good.substr(21),
                                   std::string("0x") + good.substr(2), good.substr(0, 47) + "\xff"}) {
        EXPECT_FALSE(vider::fidFromHex(bad).has_value()) << bad;
    }
}

TEST(IdentifierText, ZeroIdentifierIsRecognised)
{
    EXPECT_TRUE(vider::isZeroFid(vider_fid{}));
    EXPECT_FALSE(vider::isZeroFid(entrytest::fidOf(1, 0)));
    // Forty-eight '0' digits make an fsf_fid that isZeroFid accepts, as it accepts the zeroed
    // vider_fid.
    EXPECT_TRUE(vider::isZeroFid(*vider::fidFromHex<fsf_fid>(std::string(48, '0'))));
}

} // namespace
