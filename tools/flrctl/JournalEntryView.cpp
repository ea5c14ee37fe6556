// SPDX-License-Identifier: LGPL-2.1-or-later
#include "JournalEntryView.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include <FlrDriver.h>

#include "ColumnText.h"
#include "Identifiers.h"

namespace flrctl {
namespace {

// What each kind may carry after the header.
enum class Payload {
    Nothing, // no text, no data
    Text,    // text only
    Data,    // data only (TWRITE: the caller's block)
    Change,  // text and exactly one struct vider_change
};

Payload payloadOf(std::uint32_t kind)
{
    switch (kind) {
    case VIDER_ENTRY_NOOP:
    case VIDER_ENTRY_UNSTUB: return Payload::Nothing;
    case VIDER_ENTRY_TWRITE: return Payload::Data;
    case VIDER_ENTRY_CREATE:
    case VIDER_ENTRY_WRITE:
    case VIDER_ENTRY_ATTRIB:
    case VIDER_ENTRY_RENAME:
    case VIDER_ENTRY_DELETE:
    case VIDER_ENTRY_ACCESS: return Payload::Change;
    default: return Payload::Text;
    }
}

bool payloadAgrees(const vider_journal_entry& header)
{
    switch (payloadOf(header.kind)) {
    case Payload::Nothing: return header.text_length == 0 && header.data_length == 0;
    case Payload::Text: return header.data_length == 0;
    case Payload::Data: return header.text_length == 0;
    case Payload::Change: return header.data_length == sizeof(vider_change);
    }
    return false;
}

bool lengthsAgree(const vider_journal_entry& header, std::size_t capacity)
{
    // Summed in 64 bits: two 32-bit lengths cannot overflow it.
    const std::uint64_t whole =
        std::uint64_t{sizeof header} + std::uint64_t{header.text_length} + std::uint64_t{header.data_length};
    return header.length == whole && header.length <= capacity;
}

class DetailBuilder {
public:
    explicit DetailBuilder(EntryView& view) : view_(view) {}

    void number(const char* key, std::uint64_t value)
    {
        add(key, std::to_string(value));
        view_.members[key] = value;
    }
    void signedNumber(const char* key, std::int64_t value)
    {
        add(key, std::to_string(value));
        view_.members[key] = value;
    }
    void text(const char* key, std::string_view value)
    {
        add(key, columnText(value));
        view_.members[key] = std::string(value);
    }
    // Column keys read as words ("new-parent"); JSON keys as identifiers.
    void fid(const char* key, const vider_fid& value, const char* jsonKey = nullptr)
    {
        const std::string text = fidText(&value);
        add(key, text);
        view_.members[jsonKey != nullptr ? jsonKey : key] = text;
    }
    void word(const char* word)
    {
        if (!view_.detail.empty()) {
            view_.detail += ' ';
        }
        view_.detail += word;
    }
    void add(const char* key, const std::string& shown)
    {
        if (!view_.detail.empty()) {
            view_.detail += ' ';
        }
        view_.detail += key;
        view_.detail += '=';
        view_.detail += shown;
    }

private:
    EntryView& view_;
};

// Decodes what follows the header; false when the kind's own lengths do not
// agree (a name longer than the text).
bool decodePayload(EntryView& view, const unsigned char* buffer)
{
    const vider_journal_entry& header = view.header;
    const std::string_view text(reinterpret_cast<const char*>(buffer + sizeof header), header.text_length);
    const unsigned char* data = buffer + sizeof header + header.text_length;
    DetailBuilder detail(view);

    switch (header.kind) {
    case VIDER_ENTRY_CAPTURE_START:
    case VIDER_ENTRY_CAPTURE_STOP:
        // The driver widens the caller's int options with its sign.
        detail.signedNumber("options", static_cast<std::int64_t>(header.value));
        detail.text("path", text);
        return true;
    case VIDER_ENTRY_NOOP:
    case VIDER_ENTRY_UNSTUB: return true;
    case VIDER_ENTRY_SNAP:
        detail.signedNumber("value", static_cast<std::int64_t>(header.value));
        detail.text("text", text);
        return true;
    case VIDER_ENTRY_STUB: detail.text("text", text); return true;
    case VIDER_ENTRY_TWRITE:
        detail.number("value", header.value);
        detail.number("data", header.data_length);
        return true;
    case VIDER_ENTRY_OVERFLOW:
        detail.number("lost", header.value);
        detail.text("reason", text);
        return true;
    default: break;
    }

    vider_change change{};
    std::memcpy(&change, data, sizeof change);
    const bool rename = header.kind == VIDER_ENTRY_RENAME;
    // A rename's text is the old name then the new one; any other change's
    // text is its one name, whole.
    if (change.name_length > text.size() || (!rename && change.name_length != text.size())) {
        return false;
    }
    const std::string_view name = text.substr(0, change.name_length);
    if (rename) {
        const std::string_view newName = text.substr(change.name_length);
        detail.add("name", columnText(name) + " -> " + columnText(newName));
        view.members["name"] = std::string(name);
        view.members["new_name"] = std::string(newName);
        detail.fid("parent", change.parent);
        detail.fid("new-parent", change.new_parent, "new_parent");
    } else {
        detail.text("name", name);
        detail.fid("parent", change.parent);
    }
    const bool directory = (change.flags & VIDER_CHANGE_DIRECTORY) != 0;
    view.members["directory"] = directory;
    view.members["flags"] = change.flags;
    if (directory) {
        detail.word("directory");
    }
    if ((change.flags & ~std::uint32_t{VIDER_CHANGE_DIRECTORY}) != 0) {
        detail.add("flags", std::to_string(change.flags));
    }
    return true;
}

} // namespace

std::string kindName(std::uint32_t kind)
{
    switch (kind) {
    case VIDER_ENTRY_CAPTURE_START: return "capture-start";
    case VIDER_ENTRY_CAPTURE_STOP: return "capture-stop";
    case VIDER_ENTRY_NOOP: return "noop";
    case VIDER_ENTRY_SNAP: return "snap";
    case VIDER_ENTRY_STUB: return "stub";
    case VIDER_ENTRY_UNSTUB: return "unstub";
    case VIDER_ENTRY_TWRITE: return "twrite";
    case VIDER_ENTRY_CREATE: return "create";
    case VIDER_ENTRY_WRITE: return "write";
    case VIDER_ENTRY_ATTRIB: return "attrib";
    case VIDER_ENTRY_RENAME: return "rename";
    case VIDER_ENTRY_DELETE: return "delete";
    case VIDER_ENTRY_ACCESS: return "access";
    case VIDER_ENTRY_OVERFLOW: return "overflow";
    default: return "unknown";
    }
}

EntryView viewEntry(const unsigned char* buffer, std::size_t capacity)
{
    EntryView view;
    std::memcpy(&view.header, buffer, sizeof view.header);
    view.kindName = kindName(view.header.kind);

    const bool known = view.kindName != "unknown";
    if (known && lengthsAgree(view.header, capacity) && payloadAgrees(view.header) && decodePayload(view, buffer)) {
        view.decoded = true;
        return view;
    }
    view.detail.clear();
    view.members = nlohmann::json::object();
    const std::size_t shown = std::clamp<std::size_t>(view.header.length, sizeof view.header, capacity);
    view.raw.assign(buffer, buffer + shown);
    return view;
}

} // namespace flrctl
