// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLRCTL_JOURNAL_ENTRY_VIEW_H
#define FLRCTL_JOURNAL_ENTRY_VIEW_H

// One journal entry as read into the caller's buffer, as flrctl shows it:
// decoded by vider_entry.h, then what its kind carries as columns and JSON
// members. An entry the decoder refuses (unknown kind, lengths that do not
// add up, a text or data block its kind does not carry) is kept as its
// bytes, for a hex dump, so nothing the driver said is hidden.

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <vider_protocol.h>

namespace flrctl {

struct EntryView {
    vider_journal_entry header{};
    bool decoded = false;
    std::string kindName;
    // What the kind carries: key=value pairs for a column, and the same
    // (with the names apart for a rename) as JSON members.
    std::string detail;
    nlohmann::json members = nlohmann::json::object();
    // The entry's bytes when it is not decoded: the whole entry as its
    // header gives it, within the buffer, and never less than the header.
    std::vector<unsigned char> raw;
};

// `capacity` is the buffer's size; the buffer holds at least the header.
EntryView viewEntry(const unsigned char* buffer, std::size_t capacity);

} // namespace flrctl

#endif
