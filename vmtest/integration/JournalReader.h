// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLR_VMTEST_JOURNAL_READER_H
#define FLR_VMTEST_JOURNAL_READER_H

// Reads the driver's journal through the library, the way a caller does (one
// buffer pair, grown by the library, released by its owner), and decodes each
// entry with the installed decoder.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <FlrDriver.h>

#include "vider_entry.h"

namespace vmtest {

struct JournalEntry {
    std::uint64_t sequence = 0;
    std::uint32_t kind = 0;
    std::uint32_t length = 0;
    std::uint64_t fsId = 0;
    vider_fid fid{};
    std::uint64_t value = 0;
    std::string text;
    std::vector<unsigned char> data;
    // File-change entries: the record and the name(s) it splits the text into.
    vider_change change{};
    std::string name;
    std::string newName;
};

// Decodes one entry from a buffer of `capacity` bytes. Throws
// vider::EntryError (a std::runtime_error) with the reason when the decoder
// refuses it, so a malformed entry fails the test that reads it.
JournalEntry decodeEntry(const void* buffer, int capacity);

class JournalReader {
public:

    // The next pending entry, or nothing when none is pending.
    std::optional<JournalEntry> next(FlrDriver& driver);

    // Every entry pending now, in journal order.
    std::vector<JournalEntry> drain(FlrDriver& driver);

    int capacity() const { return buffer_.capacity(); }

private:
    vider::JournalBuffer buffer_;
};

} // namespace vmtest

#endif
