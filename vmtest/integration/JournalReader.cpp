// SPDX-License-Identifier: LGPL-2.1-or-later
#include "JournalReader.h"

namespace vmtest {

// Decodes journal entries into owned JournalEntry values. next lets the library fill, and possibly
// grow, the reader's one buffer, then decodes it. drain repeats next until the driver reports
// nothing pending.
JournalEntry decodeEntry(const void* buffer, int capacity)
{
    // A capacity of zero or below is passed as zero bytes, so a negative int never converts to a
    // huge size_t.
    const vider::EntryView view =
        vider::EntryView::decodeOrThrow(buffer, capacity > 0 ? static_cast<std::size_t>(capacity) : 0);
    JournalEntry entry;
    entry.sequence = view.sequence();
    entry.kind = view.kind();
    entry.length = view.length();
    entry.fsId = view.fsId();
    entry.fid = view.fid();
    entry.value = view.value();
    // Text and data are copied out so each entry stays valid after the next call writes into the
    // same buffer.
    entry.text = std::string(view.text());
    entry.data.assign(view.data(), view.data() + view.dataLength());
    entry.change = view.change();
    entry.name = std::string(view.name());
    entry.newName = std::string(view.newName());
    return entry;
}

std::optional<JournalEntry> JournalReader::next(FlrDriver& driver)
{
    if (!driver.getNextJournalEntry(buffer_.data(), buffer_.capacity())) {
        return std::nullopt;
    }
    return decodeEntry(buffer_.bytes(), buffer_.capacity());
}

std::vector<JournalEntry> JournalReader::drain(FlrDriver& driver)
{
    std::vector<JournalEntry> entries;
    while (auto entry = next(driver)) {
        entries.push_back(std::move(*entry));
    }
    return entries;
}

} // namespace vmtest
