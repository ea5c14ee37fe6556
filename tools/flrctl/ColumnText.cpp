// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ColumnText.h"

namespace flrctl {

// By default "a b\" becomes "a\x20b\x5c", and with keepSpaces it becomes "a b\x5c".
std::string columnText(std::string_view text, bool keepSpaces)
{
    if (text.empty()) {
        return "-";
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(text.size());
    for (const char character : text) {
        const auto byte = static_cast<unsigned char>(character);
        // Bytes above the space and below 0x7f pass through unchanged, and so does the space when
        // keepSpaces is set; the backslash is always escaped, which keeps every escape
        // unambiguous.
        if ((byte > ' ' || (keepSpaces && byte == ' ')) && byte < 0x7f && byte != '\\') {
            shown += character;
        } else {
            shown += "\\x";
            // The high nibble comes first, so the byte 0xe9 becomes "\xe9".
            shown += kDigits[byte >> 4];
            shown += kDigits[byte & 0xf];
        }
    }
    // A lone "-" would read as the empty text.
    if (shown == "-") {
        return "\\x2d";
    }
    return shown;
}

} // namespace flrctl
