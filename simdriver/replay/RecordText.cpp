// SPDX-License-Identifier: LGPL-2.1-or-later
#include "RecordText.h"

#include <cstdio>
#include <cstring>

namespace vidersim::replay {

std::string hexText(const unsigned char* bytes, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t index = 0; index < size; ++index) {
        // High nibble first, so byte 0xa5 gives "a5", and size bytes give 2*size characters.
        text += digits[bytes[index] >> 4];
        text += digits[bytes[index] & 0xF];
    }
    return text;
}

std::string quotedText(const unsigned char* bytes, std::size_t size)
{
    std::string text = "\"";
    for (std::size_t index = 0; index < size; ++index) {
        const unsigned char byte = bytes[index];
        if (byte == '"' || byte == '\\') {
            text += '\\';
            text += static_cast<char>(byte);
        } else if (byte >= 0x20 && byte < 0x7F) {
            text += static_cast<char>(byte);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            text += escaped;
        }
    }
    return text + "\"";
}

std::string fieldValue(const Field& field, const unsigned char* bytes)
{
    if (field.text) {
        // A text ends at its first NUL within the field, or runs the whole field when it has none.
        const void* end = std::memchr(bytes, 0, field.size);
        const std::size_t length =
            end != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(end) - bytes) : field.size;
        return quotedText(bytes, length);
    }
    // Sizes 1 and 8 print unsigned and size 4 signed, copied in native byte order. Any other size,
    // such as OPEN_BY_FID's attributes, falls back to hex.
    switch (field.size) {
    case 1:
        return std::to_string(bytes[0]);
    case 4: {
        std::int32_t value = 0;
        std::memcpy(&value, bytes, sizeof value);
        return std::to_string(value);
    }
    case 8: {
        std::uint64_t value = 0;
        std::memcpy(&value, bytes, sizeof value);
        return std::to_string(value);
    }
    default:
        return hexText(bytes, field.size);
    }
}

std::string fieldsText(std::uint32_t number, const std::vector<unsigned char>& record, FieldRole role)
{
    const CommandLayout* layout = findLayout(number);
    if (layout == nullptr) {
        // Without a layout, the whole record is shown once, as record=hex among the inputs, and
        // the outputs show nothing.
        return role == FieldRole::Input && !record.empty() ? "record=" + hexText(record.data(), record.size()) : "";
    }
    std::string text;
    for (const Field& field : layout->fields) {
        // Fields beyond a short or unreadable record are skipped. The rest are joined by single
        // spaces in table order.
        if (field.role != role || field.offset + field.size > record.size()) {
            continue;
        }
        if (!text.empty()) {
            text += ' ';
        }
        text += std::string(field.name) + "=" + fieldValue(field, record.data() + field.offset);
    }
    return text;
}

} // namespace vidersim::replay
