// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_TESTS_ENTRY_BYTES_H
#define VIDERSIM_TESTS_ENTRY_BYTES_H

// A journal entry as a driver delivers it: the header, then the text.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <vider_protocol.h>

namespace vidersim::replay {

inline std::vector<unsigned char> entryBytes(std::uint32_t kind, std::uint64_t sequence, const std::string& text)
{
    vider_journal_entry header{};
    header.sequence = sequence;
    header.kind = kind;
    header.text_length = static_cast<std::uint32_t>(text.size());
    header.length = static_cast<std::uint32_t>(sizeof header + text.size());
    std::vector<unsigned char> bytes(header.length);
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + sizeof header, text.data(), text.size());
    return bytes;
}

} // namespace vidersim::replay

#endif
