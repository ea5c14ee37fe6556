// SPDX-License-Identifier: LGPL-2.1-or-later
#include "JournalPrinter.h"

#include <cstdio>
#include <string>

#include "Identifiers.h"

namespace flrctl {
namespace {

// Column widths: a sequence number of up to 7 digits, the longest kind name
// ("capture-start"), a typical fs_id and a whole identifier. A wider value
// pushes the rest of its line right rather than being cut.
constexpr std::size_t kSeqWidth = 8;
// Wide enough for "capture-start" and the single blank that appendCell adds after a cell that
// reaches its width.
constexpr std::size_t kKindWidth = 14;
constexpr std::size_t kFsIdWidth = 12;
// The identifier's text plus one blank, so the DETAIL column starts at the same place after any
// identifier of full length.
constexpr std::size_t kFidWidth = kFidTextLength + 1;

// Pads the cell to `width`. A cell as wide as `width` or wider still gets one blank. For example,
// "SEQ" in a width of 8 gets 5 blanks, while a 9-digit sequence gets 1, shifting the rest of its
// line right by 2.
void appendCell(std::string& line, const std::string& cell, std::size_t width)
{
    line += cell;
    line.append(cell.size() < width ? width - cell.size() : 1, ' ');
}

// An all-zero identifier means the entry names no file, and the column shows "-" for it.
std::string shownFid(const vider_fid& fid)
{
    return isZeroFid(&fid) ? "-" : fidText(&fid);
}

// Two lowercase digits per byte, high nibble first, with no separators: {0x0a, 0xff} gives "0aff".
// An empty vector gives an empty string.
std::string hexOf(const std::vector<unsigned char>& bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * bytes.size());
    for (const unsigned char byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xf];
    }
    return text;
}

} // namespace

// Returns nothing for no bytes. Otherwise each line starts at a multiple of 16, so `i % 8 == 0`
// puts an extra blank before the first and the ninth byte of each line. A short last line is
// padded with three blanks per missing byte, so its character column lines up. For example, 20
// bytes give two lines, the second at offset "0010" with 4 bytes and 12 blank cells.
std::string hexDump(const std::vector<unsigned char>& bytes, const std::string& indent)
{
    std::string dump;
    for (std::size_t offset = 0; offset < bytes.size(); offset += 16) {
        // Holds "%02x " or an offset of up to 16 hex digits, a blank and the terminating NUL.
        char cell[24];
        std::string hex;
        std::string characters;
        for (std::size_t i = offset; i < offset + 16; ++i) {
            if (i % 8 == 0) {
                hex += ' ';
            }
            if (i < bytes.size()) {
                std::snprintf(cell, sizeof cell, "%02x ", bytes[i]);
                hex += cell;
                // Only printable ASCII (0x20 to 0x7e) is shown as itself. Other bytes, including
                // those of UTF-8 sequences, show as '.'.
                characters += bytes[i] >= 0x20 && bytes[i] < 0x7f ? static_cast<char>(bytes[i]) : '.';
            } else {
                hex += "   ";
            }
        }
        std::snprintf(cell, sizeof cell, "%04zx ", offset);
        dump += indent + cell + hex + " |" + characters + "|\n";
    }
    return dump;
}

void JournalPrinter::print(const EntryView& entry)
{
    if (out_.json()) {
        printJson(entry);
    } else {
        printColumns(entry);
    }
    // The flush follows both forms, JSON and columns alike.
    out_.stream().flush();
}

void JournalPrinter::printHeader()
{
    // headerPrinted_ keeps the header to once per printer. A caller can print it early, before any
    // entry arrives, and printColumns will not repeat it.
    if (out_.json() || headerPrinted_) {
        return;
    }
    std::string header;
    appendCell(header, "SEQ", kSeqWidth);
    appendCell(header, "KIND", kKindWidth);
    appendCell(header, "FS_ID", kFsIdWidth);
    appendCell(header, "FID", kFidWidth);
    header += "DETAIL";
    out_.stream() << header << '\n';
    out_.stream().flush();
    headerPrinted_ = true;
}

void JournalPrinter::printColumns(const EntryView& entry)
{
    // When the caller has not printed the header, it appears just before the first entry.
    printHeader();
    const vider_journal_entry& header = entry.header;
    std::string line;
    appendCell(line, std::to_string(header.sequence), kSeqWidth);
    appendCell(line, entry.kindName, kKindWidth);
    appendCell(line, std::to_string(header.fs_id), kFsIdWidth);
    appendCell(line, shownFid(header.fid), kFidWidth);
    if (entry.decoded) {
        // A decoded kind that carries nothing still fills the DETAIL column, with "-".
        line += entry.detail.empty() ? "-" : entry.detail;
        out_.stream() << line << '\n';
        return;
    }
    // The header's own length fields sit beside the dump, so they can be checked against the bytes
    // kept in `raw`.
    line += "kind=" + std::to_string(header.kind) + " length=" + std::to_string(header.length) +
            " text-length=" + std::to_string(header.text_length) +
            " data-length=" + std::to_string(header.data_length) + " not-decoded";
    out_.stream() << line << '\n' << hexDump(entry.raw, "    ");
}

void JournalPrinter::printJson(const EntryView& entry)
{
    const vider_journal_entry& header = entry.header;
    // A default nlohmann::json object keeps its keys sorted, so the members come out in
    // alphabetical order, not in the order they are set.
    nlohmann::json object = nlohmann::json::object();
    object["seq"] = header.sequence;
    object["kind"] = entry.kindName;
    object["kind_code"] = header.kind;
    object["length"] = header.length;
    object["fs_id"] = header.fs_id;
    // An entry that names no file has a null identifier, not 24 zero bytes.
    object["fid"] = isZeroFid(&header.fid) ? nlohmann::json(nullptr) : nlohmann::json(fidText(&header.fid));
    object["text_length"] = header.text_length;
    object["data_length"] = header.data_length;
    object["decoded"] = entry.decoded;
    if (entry.decoded) {
        // Every text the entry carries (names, paths, texts) in the form
        // that keeps its bytes; identifiers are hex and stay strings.
        for (const auto& [key, value] : entry.members.items()) {
            // The members are set after the fixed keys, so a member with the same name replaces
            // that key. Non-string values are copied as they are.
            object[key] = value.is_string() ? jsonText(value.get_ref<const std::string&>()) : value;
        }
    } else {
        // Only an undecoded entry shows the header's `value` and its bytes, as one unbroken hex
        // string.
        object["value"] = header.value;
        object["raw"] = hexOf(entry.raw);
    }
    out_.stream() << jsonLine(object) << '\n';
}

} // namespace flrctl
