// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Output.h"

#include <algorithm>
#include <utility>

#include "ColumnText.h"
#include "Identifiers.h"

namespace flrctl {

Field numberField(std::string header, std::string key, std::uint64_t value)
{
    // In both forms the value is the same decimal number.
    return Field{std::move(header), std::move(key), value, std::to_string(value)};
}

Field signedField(std::string header, std::string key, std::int64_t value)
{
    return Field{std::move(header), std::move(key), value, std::to_string(value)};
}

Field textField(std::string header, std::string key, std::string_view value)
{
    // The JSON form is a string or a byte array, as jsonText decides. The raw bytes are kept so
    // that table can make the column text again when this field is the last of its row.
    return Field{std::move(header), std::move(key), jsonText(value), columnText(value), true, std::string(value)};
}

Field fidField(std::string header, std::string key, const fsf_fid& fid)
{
    const std::string text = fidText(fid);
    return Field{std::move(header), std::move(key), text, text};
}

// JSON gets a boolean; the column shows the caller's word for the state.
Field flagField(std::string header, std::string key, bool value, std::string_view onText, std::string_view offText)
{
    return Field{std::move(header), std::move(key), value, std::string(value ? onText : offText)};
}

// Lead bytes 0xc0, 0xc1 and 0xf5 and above are refused at once, and each continuation byte must be
// 10xxxxxx. Examples: "\xe0\x80\x80" decodes to 0, below 0x800, so it is overlong and refused;
// "\xed\xa0\x80" is U+D800 and refused. An empty text is valid.
bool isUtf8(std::string_view bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        std::uint32_t point = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
            point = lead & 0x1f;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            point = lead & 0x0f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            point = lead & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused before any byte past the end is
        // read.
        if (bytes.size() - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xc0) != 0x80) {
                return false;
            }
            point = point << 6 | (next & 0x3f);
        }
        // Overlong forms, UTF-16 surrogates and points past U+10FFFF.
        static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < kSmallest[length] || (point >= 0xd800 && point <= 0xdfff) || point > 0x10ffff) {
            return false;
        }
        i += length;
    }
    return true;
}

nlohmann::json jsonText(std::string_view bytes)
{
    if (isUtf8(bytes)) {
        return std::string(bytes);
    }
    nlohmann::json values = nlohmann::json::array();
    for (const char byte : bytes) {
        values.push_back(static_cast<unsigned char>(byte));
    }
    return values;
}

std::string jsonLine(const nlohmann::json& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void Output::record(const Record& fields)
{
    // A single row goes through table, so it is aligned and printed in JSON exactly as a table of
    // one is.
    table({fields});
}

void Output::table(const std::vector<Record>& rows)
{
    // JSON has no header: one object per row. If two fields share a key, the later one wins.
    if (json_) {
        for (const Record& row : rows) {
            nlohmann::json object = nlohmann::json::object();
            for (const Field& field : row) {
                object[field.key] = field.value;
            }
            stream_ << jsonLine(object) << '\n';
        }
        return;
    }
    // An empty table prints nothing, not even the header line.
    if (rows.empty()) {
        return;
    }
    const Record& first = rows.front();
    // Columns are those of the first row. A longer row's extra fields are not printed, and a
    // shorter row shows "-". Widths count bytes. For example, header "FS_ID" (5) with cells "3"
    // and "1200000" gives a width of 7, and each cell but the last is followed by blanks up to
    // that width plus two.
    std::vector<std::size_t> widths;
    for (const Field& field : first) {
        widths.push_back(field.header.size());
    }
    for (const Record& row : rows) {
        for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) {
            widths[i] = std::max(widths[i], row[i].text.size());
        }
    }
    // The last column is not padded: no line ends in blanks.
    const auto printLine = [&](auto&& cellOf) {
        std::string line;
        for (std::size_t i = 0; i < widths.size(); ++i) {
            const std::string& cell = cellOf(i);
            line += cell;
            if (i + 1 < widths.size()) {
                line.append(widths[i] - cell.size() + 2, ' ');
            }
        }
        stream_ << line << '\n';
    };
    printLine([&](std::size_t i) -> const std::string& { return first[i].header; });
    static const std::string kMissing = "-";
    // Each row is copied, so the last field's text can be replaced without changing the caller's
    // rows. Because the last column is never padded, its new length cannot misalign the others.
    for (Record row : rows) {
        if (!row.empty() && row.back().freeText) {
            row.back().text = columnText(row.back().bytes, true);
        }
        printLine([&](std::size_t i) -> const std::string& { return i < row.size() ? row[i].text : kMissing; });
    }
}

} // namespace flrctl
