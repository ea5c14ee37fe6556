// SPDX-License-Identifier: LGPL-2.1-or-later
#include "JournalReader.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace vmtest {

JournalEntry decodeEntry(const void* buffer, int capacity)
{
    vider_journal_entry header{};
    if (capacity < static_cast<int>(sizeof(header))) {
        throw std::runtime_error("journal buffer smaller than an entry header");
    }
    std::memcpy(&header, buffer, sizeof(header));
    const std::uint64_t whole = std::uint64_t{sizeof(header)} + header.text_length + header.data_length;
    if (header.length != whole) {
        throw std::runtime_error("journal entry length " + std::to_string(header.length) +
                                 " disagrees with its text and data lengths");
    }
    if (header.length > static_cast<std::uint64_t>(capacity)) {
        throw std::runtime_error("journal entry of " + std::to_string(header.length) +
                                 " bytes delivered into a buffer of " + std::to_string(capacity));
    }

    const auto* bytes = static_cast<const unsigned char*>(buffer);
    const unsigned char* text = bytes + sizeof(header);
    const unsigned char* data = text + header.text_length;

    JournalEntry entry;
    entry.sequence = header.sequence;
    entry.kind = header.kind;
    entry.length = header.length;
    entry.fsId = header.fs_id;
    entry.fid = header.fid;
    entry.value = header.value;
    entry.text.assign(reinterpret_cast<const char*>(text), header.text_length);
    entry.data.assign(data, data + header.data_length);
    return entry;
}

JournalReader::~JournalReader()
{
    std::free(buffer_);
}

std::optional<JournalEntry> JournalReader::next(FlrDriver& driver)
{
    if (!driver.getNextJournalEntry(buffer_, capacity_)) {
        return std::nullopt;
    }
    return decodeEntry(buffer_, capacity_);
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
