// SPDX-License-Identifier: LGPL-2.1-or-later
// Decoding of journal entries by their documented layout, and the fallback
// to a hex dump for any entry that does not agree with it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "JournalEntryView.h"
#include "JournalPrinter.h"
#include "Output.h"

namespace {

// An entry as the driver delivers it, in a zeroed buffer of `capacity`.
std::vector<unsigned char> entryBytes(const vider_journal_entry& header, const std::string& text,
                                      const std::vector<unsigned char>& data, std::size_t capacity = 8192)
{
    // The rest of the buffer stays zero, as in a driver read into a larger buffer. The header, the
    // text and the data lie back to back with no padding.
    std::vector<unsigned char> buffer(capacity, 0);
    std::memcpy(buffer.data(), &header, sizeof header);
    // std::copy, not memcpy: an empty vector's data() may be null.
    std::copy(text.begin(), text.end(), buffer.begin() + sizeof header);
    // The data starts right after the text. The capacity must hold the header plus both parts.
    std::copy(data.begin(), data.end(), buffer.begin() + static_cast<std::ptrdiff_t>(sizeof header + text.size()));
    return buffer;
}

// The header's length is exactly the header plus both parts, which is the consistent form that
// viewEntry decodes. Sequence 7 is what the hex-dump check below finds in the first bytes.
vider_journal_entry headerOf(std::uint32_t kind, std::size_t textLength, std::size_t dataLength)
{
    vider_journal_entry header{};
    header.sequence = 7;
    header.kind = kind;
    header.fs_id = 2049;
    header.text_length = static_cast<std::uint32_t>(textLength);
    header.data_length = static_cast<std::uint32_t>(dataLength);
    header.length = static_cast<std::uint32_t>(sizeof header + textLength + dataLength);
    return header;
}

// handle[0] set to 5 makes the parent identifier non-zero. name_length says how many leading text
// bytes form the first name.
std::vector<unsigned char> changeData(std::uint32_t nameLength, std::uint32_t flags)
{
    vider_change change{};
    change.parent.dev = 2049;
    change.parent.handle[0] = 5;
    change.name_length = nameLength;
    change.flags = flags;
    std::vector<unsigned char> data(sizeof change);
    std::memcpy(data.data(), &change, sizeof change);
    return data;
}

TEST(JournalEntryView, RenameShowsOldAndNewNames)
{
    // With name_length 3, "old new" splits into "old" and the remaining " new", leading space
    // included. The detail escapes that space as \x20 so the split stays visible.
    const auto buffer = entryBytes(headerOf(VIDER_ENTRY_RENAME, 7, sizeof(vider_change)), "old new",
                                   changeData(3, VIDER_CHANGE_DIRECTORY));
    const flrctl::EntryView view = flrctl::viewEntry(buffer.data(), buffer.size());
    ASSERT_TRUE(view.decoded);
    EXPECT_EQ(view.kindName, "rename");
    EXPECT_EQ(view.members["name"], "old");
    EXPECT_EQ(view.members["new_name"], " new");
    EXPECT_EQ(view.members["directory"], true);
    EXPECT_NE(view.detail.find("name=old -> \\x20new"), std::string::npos) << view.detail;
    EXPECT_NE(view.detail.find(" directory"), std::string::npos) << view.detail;
}

TEST(JournalEntryView, SnapValueIsSigned)
{
    vider_journal_entry header = headerOf(VIDER_ENTRY_SNAP, 2, 0);
    // The 64-bit field holds -5 in two's complement, and for a snap entry it must read back as
    // signed -5.
    header.value = static_cast<std::uint64_t>(-5LL);
    const auto buffer = entryBytes(header, "hi", {});
    const flrctl::EntryView view = flrctl::viewEntry(buffer.data(), buffer.size());
    ASSERT_TRUE(view.decoded);
    EXPECT_EQ(view.members["value"], -5);
    EXPECT_EQ(view.detail, "value=-5 text=hi");
}

// Each case breaks one rule of the layout, and every such entry must fall back to raw bytes.
struct Malformed {
    const char* name;
    std::uint32_t kind;
    std::size_t text;
    std::size_t data;
    int lengthSkew;       // added to the header's length
    // Used only when the data is exactly the size of a vider_change; any other data is filler.
    std::uint32_t nameLength;
};

// Named in test output by its name, not by its bytes.
void PrintTo(const Malformed& c, std::ostream* out) { *out << c.name; }

class UndecodedEntry : public testing::TestWithParam<Malformed> {};

TEST_P(UndecodedEntry, IsKeptWholeForAHexDump)
{
    const Malformed& c = GetParam();
    vider_journal_entry header = headerOf(c.kind, c.text, c.data);
    // The skew is applied through int, so -10 on a header-only entry gives a length 10 bytes short
    // of the header.
    header.length = static_cast<std::uint32_t>(static_cast<int>(header.length) + c.lengthSkew);
    // 0xab filler stands for data that no layout explains.
    std::vector<unsigned char> data(c.data, 0xab);
    if (c.data == sizeof(vider_change)) {
        data = changeData(c.nameLength, 0);
    }
    const auto buffer = entryBytes(header, std::string(c.text, 'n'), data);
    const flrctl::EntryView view = flrctl::viewEntry(buffer.data(), buffer.size());
    EXPECT_FALSE(view.decoded);
    EXPECT_TRUE(view.detail.empty());
    // The raw bytes are never fewer than a header. For LengthShorterThanHeader, the length is the
    // header's size minus 10, but the whole header is still kept.
    const std::size_t expected = std::max<std::size_t>(header.length, sizeof header);
    ASSERT_EQ(view.raw.size(), expected);
    EXPECT_EQ(0, std::memcmp(view.raw.data(), buffer.data(), expected));
    // The dump's first row is at offset 0000 and begins with the bytes of the sequence 7 that
    // headerOf set.
    EXPECT_NE(flrctl::hexDump(view.raw, "").find("0000  07 00 00 00"), std::string::npos);
}

// Among the cases, LengthLongerThanParts claims 5 bytes past its parts. ChangeWithoutItsRecord has
// 8 data bytes, fewer than a vider_change. NameLongerThanText gives a name_length of 4 for 3 text
// bytes, and CreateNameShorterThanText gives 2 of 3, which a create does not allow.
INSTANTIATE_TEST_SUITE_P(
    Layout, UndecodedEntry,
    testing::Values(Malformed{"UnknownKind", 99, 3, 0, 0, 0},
                    Malformed{"LengthLongerThanParts", VIDER_ENTRY_SNAP, 3, 0, 5, 0},
                    Malformed{"LengthShorterThanHeader", VIDER_ENTRY_NOOP, 0, 0, -10, 0},
                    Malformed{"DataOnAKindWithout", VIDER_ENTRY_STUB, 2, 4, 0, 0},
                    Malformed{"TextOnANoop", VIDER_ENTRY_NOOP, 1, 0, 0, 0},
                    Malformed{"ChangeWithoutItsRecord", VIDER_ENTRY_CREATE, 3, 8, 0, 0},
                    Malformed{"NameLongerThanText", VIDER_ENTRY_RENAME, 3, sizeof(vider_change), 0, 4},
                    Malformed{"CreateNameShorterThanText", VIDER_ENTRY_CREATE, 3, sizeof(vider_change), 0, 2}),
    [](const testing::TestParamInfo<Malformed>& info) { return std::string(info.param.name); });

TEST(JournalEntryView, LengthBeyondTheBufferIsDumpedUpToTheBuffer)
{
    vider_journal_entry header = headerOf(VIDER_ENTRY_SNAP, 0, 0);
    // The length runs far past the 256-byte buffer, so the raw copy must stop at the buffer's end.
    header.length = 100000;
    const auto buffer = entryBytes(header, "", {}, 256);
    const flrctl::EntryView view = flrctl::viewEntry(buffer.data(), buffer.size());
    EXPECT_FALSE(view.decoded);
    EXPECT_EQ(view.raw.size(), 256u);
}

// Texts as JSON: a string exactly when the bytes are UTF-8 (no overlong
// form, surrogate or point past U+10FFFF), else their byte values.
struct TextCase {
    const char* what;
    std::string bytes;
    const char* json;
};

std::ostream& operator<<(std::ostream& out, const TextCase& textCase)
{
    return out << textCase.what;
}

class JsonText : public ::testing::TestWithParam<TextCase> {};

// Each case must round-trip: a string is read back as it is, and an array is rebuilt byte by byte.
// Either way the original bytes return.
TEST_P(JsonText, KeepsEveryByte)
{
    const TextCase& textCase = GetParam();
    // The result is a string only when the bytes are valid UTF-8, else an array of byte values.
    const nlohmann::json value = flrctl::jsonText(textCase.bytes);
    EXPECT_EQ(value.dump(), textCase.json);
    std::string back;
    if (value.is_string()) {
        back = value.get<std::string>();
    } else {
        for (const auto& byte : value) {
            back += static_cast<char>(byte.get<int>());
        }
    }
    EXPECT_EQ(back, textCase.bytes);
}

// A single bad byte turns the whole text into an array. In Latin1Byte, the ASCII letters also
// appear as 98, 97 and 100 before 255.
INSTANTIATE_TEST_SUITE_P(
    Names, JsonText,
    ::testing::Values(TextCase{"Empty", "", "\"\""}, TextCase{"Ascii", "report.txt", "\"report.txt\""},
                      TextCase{"TwoByteUtf8", "caf\xc3\xa9", "\"caf\xc3\xa9\""},
                      TextCase{"FourByteUtf8", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
                      TextCase{"Latin1Byte", "bad\xff", "[98,97,100,255]"},
                      TextCase{"CutSequence", "\xc3", "[195]"}, TextCase{"Overlong", "\xc0\xaf", "[192,175]"},
                      TextCase{"Surrogate", "\xed\xa0\x80", "[237,160,128]"},
                      TextCase{"PastTheLastPoint", "\xf4\x90\x80\x80", "[244,144,128,128]"},
                      TextCase{"LoneContinuation", "\x80", "[128]"}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.what); });

} // namespace
