// SPDX-License-Identifier: LGPL-2.1-or-later
#include "JournalEntryView.h"

#include <string_view>

#include <vider_entry.h>

#include "ColumnText.h"
#include "Identifiers.h"

namespace flrctl {
namespace {

// Each call appends "key=shown" to the entry's detail line, separated by spaces, and stores the
// raw value under a key in members. The column text is formatted, while the members keep the value
// as it is.
class DetailBuilder {
public:
    explicit DetailBuilder(EntryView& view) : view_(view) {}

    void number(const char* key, std::uint64_t value)
    {
        add(key, std::to_string(value));
        // Members are keyed by the same name as the column, so number and signedNumber need no
        // separate JSON key.
        view_.members[key] = value;
    }
    void signedNumber(const char* key, std::int64_t value)
    {
        add(key, std::to_string(value));
        view_.members[key] = value;
    }
    // The last member of a line keeps its spaces, as the last column of any
    // other answer does: "text=demo snapshot" as inject snap echoes it.
    void text(const char* key, std::string_view value, bool last = false)
    {
        // Only the column form goes through columnText; the member holds the unaltered string.
        add(key, columnText(value, last));
        view_.members[key] = std::string(value);
    }
    // Column keys read as words ("new-parent"); JSON keys as identifiers.
    void fid(const char* key, const vider_fid& value, const char* jsonKey = nullptr)
    {
        const std::string text = fidText(&value);
        add(key, text);
        // With no jsonKey, the column key is used for both forms.
        view_.members[jsonKey != nullptr ? jsonKey : key] = text;
    }
    // Adds a bare word with no "=value", for a property that is shown only when true.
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

// What a decoded entry's kind carries, as columns and members.
void describePayload(EntryView& view, const vider::EntryView& entry)
{
    // The kinds with a fixed payload are handled in the switch and return. Every other kind falls
    // through to the name-and-parent handling below.
    DetailBuilder detail(view);
    switch (entry.kind()) {
    case VIDER_ENTRY_CAPTURE_START:
    case VIDER_ENTRY_CAPTURE_STOP:
        // The driver widens the caller's int options with its sign.
        detail.signedNumber("options", entry.signedValue());
        detail.text("path", entry.text(), true);
        return;
    case VIDER_ENTRY_NOOP:
    // These kinds carry nothing beyond the header, so the detail stays empty.
    case VIDER_ENTRY_UNSTUB: return;
    case VIDER_ENTRY_SNAP:
        detail.signedNumber("value", entry.signedValue());
        detail.text("text", entry.text(), true);
        return;
    case VIDER_ENTRY_STUB: detail.text("text", entry.text(), true); return;
    case VIDER_ENTRY_TWRITE:
        detail.number("value", entry.value());
        // Only the length of the data block is shown, not its bytes.
        detail.number("data", entry.dataLength());
        return;
    case VIDER_ENTRY_OVERFLOW:
        detail.number("lost", entry.value());
        detail.text("reason", entry.text(), true);
        return;
    default: break;
    }

    // A rename shows both names in one column as "old -> new", while the members keep them as two
    // separate strings.
    if (entry.kind() == VIDER_ENTRY_RENAME) {
        detail.add("name", columnText(entry.name()) + " -> " + columnText(entry.newName()));
        view.members["name"] = std::string(entry.name());
        view.members["new_name"] = std::string(entry.newName());
        detail.fid("parent", entry.parent());
        detail.fid("new-parent", entry.newParent(), "new_parent");
    } else {
        detail.text("name", entry.name());
        detail.fid("parent", entry.parent());
    }
    // The members always carry "directory" and "flags". The columns show "directory" only when it
    // is true.
    view.members["directory"] = entry.isDirectory();
    view.members["flags"] = entry.changeFlags();
    if (entry.isDirectory()) {
        detail.word("directory");
    }
    // flags are shown only when some bit other than VIDER_CHANGE_DIRECTORY is set. Flags equal to
    // VIDER_CHANGE_DIRECTORY alone show just the word "directory".
    if ((entry.changeFlags() & ~std::uint32_t{VIDER_CHANGE_DIRECTORY}) != 0) {
        detail.add("flags", std::to_string(entry.changeFlags()));
    }
}

} // namespace

// The header and kind name are filled whether or not the entry decodes. Only a decoded entry gets
// a detail line and members.
EntryView viewEntry(const unsigned char* buffer, std::size_t capacity)
{
    const vider::EntryView entry = vider::EntryView::decode(buffer, capacity);
    EntryView view;
    view.header = entry.header();
    view.kindName = entry.kindName();
    if (entry) {
        view.decoded = true;
        describePayload(view, entry);
        return view;
    }
    // An entry that does not decode keeps its raw bytes up to the extent the decoder reports.
    view.raw.assign(buffer, buffer + entry.extent());
    return view;
}

} // namespace flrctl
