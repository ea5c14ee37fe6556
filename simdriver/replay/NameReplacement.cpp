// SPDX-License-Identifier: LGPL-2.1-or-later
#include "NameReplacement.h"

#include <cstring>

#include <vider_protocol.h>

#include "CommandLayouts.h"

namespace vidersim::replay {
namespace {

// Keeps '/' so the shape of a path survives; every other byte becomes 'x'.
unsigned char placeholder(unsigned char byte) { return byte == '/' ? '/' : 'x'; }

} // namespace

void replaceRecordNames(std::uint32_t number, std::vector<unsigned char>& record)
{
    const CommandLayout* layout = findLayout(number);
    if (layout == nullptr) {
        return;
    }
    for (const Field& field : layout->fields) {
        // Skips non-text fields and fields reaching past the record, such as an out that was never
        // read. For example, "a/b\0zz" in an 8-byte field becomes "x/x" followed by five zero
        // bytes.
        if (!field.text || field.offset + field.size > record.size()) {
            continue;
        }
        unsigned char* text = record.data() + field.offset;
        bool ended = false;
        for (std::uint32_t index = 0; index < field.size; ++index) {
            ended = ended || text[index] == '\0';
            text[index] = ended ? 0 : placeholder(text[index]);
        }
    }
}

void replaceEntryNames(std::vector<unsigned char>& entry)
{
    vider_journal_entry header{};
    if (entry.size() < sizeof header) {
        return;
    }
    std::memcpy(&header, entry.data(), sizeof header);
    // The header is copied rather than cast to avoid unaligned access. The text follows it and
    // must fit in the entry; the subtraction cannot underflow because the size was checked first.
    if (header.kind == VIDER_ENTRY_OVERFLOW || header.text_length > entry.size() - sizeof header) {
        return;
    }
    for (std::uint32_t index = 0; index < header.text_length; ++index) {
        unsigned char& byte = entry[sizeof header + index];
        byte = placeholder(byte);
    }
}

} // namespace vidersim::replay
