// SPDX-License-Identifier: LGPL-2.1-or-later
#include "NumberText.h"

#include <charconv>
#include <string>

#include "UsageError.h"

namespace flrctl {
namespace {

// The message names the option and quotes the text. For example, what "--count" and text "x" give
// "--count 'x' is not a number".
[[noreturn]] void refuse(std::string_view text, std::string_view what, std::string_view why)
{
    throw UsageError(std::string(what) + " '" + std::string(text) + "' " + std::string(why));
}

// The magnitude of an unsigned number without its sign.
std::uint64_t parseMagnitude(std::string_view digits, std::string_view text, std::string_view what)
{
    int base = 10;
    // The prefix counts only when a digit could follow it. "0x" alone stays decimal: from_chars
    // reads "0" and stops at 'x', so the text is refused as not a number.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    std::uint64_t value = 0;
    const char* end = digits.data() + digits.size();
    // from_chars for an unsigned type takes no sign, so a '+' or '-' reaching here is refused as
    // not a number.
    const auto [stop, error] = std::from_chars(digits.data(), end, value, base);
    // Trailing characters are checked before overflow. "99999999999999999999x" is "not a number",
    // while the same digits alone are "out of range".
    if (digits.empty() || error == std::errc::invalid_argument || stop != end) {
        refuse(text, what, "is not a number");
    }
    if (error == std::errc::result_out_of_range) {
        refuse(text, what, "is out of range");
    }
    return value;
}

} // namespace

std::uint64_t parseUnsigned(std::string_view text, std::string_view what, std::uint64_t maximum)
{
    // Checked before parsing, so "-1" gets this message rather than "is not a number".
    if (!text.empty() && text[0] == '-') {
        refuse(text, what, "must not be negative");
    }
    const std::uint64_t value = parseMagnitude(text, text, what);
    if (value > maximum) {
        refuse(text, what, "is out of range (at most " + std::to_string(maximum) + ")");
    }
    return value;
}

std::int64_t parseSigned(std::string_view text, std::string_view what, std::int64_t minimum, std::int64_t maximum)
{
    std::string_view digits = text;
    const bool negative = !digits.empty() && digits[0] == '-';
    // One sign may precede a hexadecimal number: "-0x10" is -16.
    if (negative || (!digits.empty() && digits[0] == '+')) {
        digits.remove_prefix(1);
    }
    const std::uint64_t magnitude = parseMagnitude(digits, text, what);
    // The most negative value's magnitude is one more than the largest
    // positive one; compare magnitudes before converting.
    const std::uint64_t limit = negative ? static_cast<std::uint64_t>(INT64_MAX) + 1 : INT64_MAX;
    if (magnitude > limit) {
        refuse(text, what, "is out of range");
    }
    // A magnitude of 2^63 with a minus sign is INT64_MIN itself. Negating 2^63 after a cast to
    // int64 would overflow, so that case is taken directly.
    const std::int64_t value = negative ? (magnitude == limit ? INT64_MIN : -static_cast<std::int64_t>(magnitude))
                                        : static_cast<std::int64_t>(magnitude);
    if (value < minimum || value > maximum) {
        refuse(text, what, "is out of range (" + std::to_string(minimum) + " to " + std::to_string(maximum) + ")");
    }
    return value;
}

} // namespace flrctl
