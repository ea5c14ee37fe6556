// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLR_VMTEST_JOURNAL_READER_H
#define FLR_VMTEST_JOURNAL_READER_H

// Reads the driver's journal through the library, the way a caller does (one
// buffer pair, grown by the library, released with free), and decodes each
// entry by the module's own entry format.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <FlrDriver.h>

#include "vider_protocol.h"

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
};

// Decodes one entry from a buffer of `capacity` bytes. Throws
// std::runtime_error when the header does not describe a whole entry that
// fits the buffer, so a malformed entry fails the test that reads it.
JournalEntry decodeEntry(const void* buffer, int capacity);

class JournalReader {
public:
    JournalReader() = default;
    ~JournalReader();
    JournalReader(const JournalReader&) = delete;
    JournalReader& operator=(const JournalReader&) = delete;

    // The next pending entry, or nothing when none is pending.
    std::optional<JournalEntry> next(FlrDriver& driver);

    // Every entry pending now, in journal order.
    std::vector<JournalEntry> drain(FlrDriver& driver);

    int capacity() const { return capacity_; }

private:
    void* buffer_ = nullptr;
    int capacity_ = 0;
};

} // namespace vmtest

#endif
