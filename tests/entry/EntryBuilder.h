// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLR_TESTS_ENTRY_BUILDER_H
#define FLR_TESTS_ENTRY_BUILDER_H

// Journal entries laid out byte for byte as the driver delivers them, with
// every length consistent unless a test changes one on purpose.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <vider_protocol.h>

namespace entrytest {

// The defaults make a valid SNAP entry with empty text and data, so a test sets only the parts it
// varies.
struct EntryParts {
    std::uint32_t kind = VIDER_ENTRY_SNAP;
    std::uint64_t sequence = 41;
    std::uint64_t fsId = 2049;
    std::uint64_t value = 0;
    vider_fid fid{};
    std::string text;
    std::vector<unsigned char> data;
};

// Only dev and the first handle word vary; the handle type, word count and second word are fixed,
// and every other byte stays zero from fid{}.
inline vider_fid fidOf(std::uint64_t dev, std::uint32_t inode)
{
    vider_fid fid{};
    fid.dev = dev;
    fid.handle_type = 1;
    fid.handle_words = 2;
    fid.handle[0] = inode;
    fid.handle[1] = 0x5eed;
    return fid;
}

// Returns the change record's raw bytes for use as an entry's data; nameLength is stored as given,
// so a test can make it disagree with the text.
inline std::vector<unsigned char> changeRecord(const vider_fid& parent, const vider_fid& newParent,
                                               std::uint32_t nameLength, std::uint32_t flags)
{
    vider_change change{};
    change.parent = parent;
    change.new_parent = newParent;
    change.name_length = nameLength;
    change.flags = flags;
    std::vector<unsigned char> data(sizeof change);
    std::memcpy(data.data(), &change, sizeof change);
    return data;
}

// The lengths are derived from parts, so they agree unless the caller alters them: text "abc" with
// no data gives text_length 3, data_length 0 and length 67 with a 64-byte header.
inline vider_journal_entry headerOf(const EntryParts& parts)
{
    vider_journal_entry header{};
    header.sequence = parts.sequence;
    header.kind = parts.kind;
    header.fs_id = parts.fsId;
    header.fid = parts.fid;
    header.value = parts.value;
    header.text_length = static_cast<std::uint32_t>(parts.text.size());
    header.data_length = static_cast<std::uint32_t>(parts.data.size());
    header.length = static_cast<std::uint32_t>(sizeof header + parts.text.size() + parts.data.size());
    return header;
}

// `header`, then the text and data of `parts`, placed `offset` bytes into a
// buffer whose size is exactly what they take.
inline std::vector<unsigned char> entryBytes(const vider_journal_entry& header, const EntryParts& parts,
                                             std::size_t offset = 0)
{
    // The first `offset` bytes stay 0xee and are not part of the entry, so a read before its start
    // sees filler rather than header bytes.
    std::vector<unsigned char> bytes(offset + sizeof header + parts.text.size() + parts.data.size(), 0xee);
    std::memcpy(bytes.data() + offset, &header, sizeof header);
    std::copy(parts.text.begin(), parts.text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset + sizeof header));
    std::copy(parts.data.begin(), parts.data.end(),
              bytes.begin() + static_cast<std::ptrdiff_t>(offset + sizeof header + parts.text.size()));
    return bytes;
}

// The usual form, with a header made consistent by headerOf.
inline std::vector<unsigned char> entryBytes(const EntryParts& parts, std::size_t offset = 0)
{
    return entryBytes(headerOf(parts), parts, offset);
}

} // namespace entrytest

#endif
