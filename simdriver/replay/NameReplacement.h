// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_NAME_REPLACEMENT_H
#define VIDERSIM_NAME_REPLACEMENT_H

// Recordings that leave the machine without its file names: every name and
// text (paths, SNAP and STUB texts, the last error's text, link targets, the
// names in journal entries) becomes a placeholder of the same length, 'x'
// for every byte but the '/' separators, so that layouts, lengths and the
// shape of paths stay as the driver gave them. Bytes after a text's NUL are
// zeroed: they may hold the rest of an older, longer name.

#include <cstdint>
#include <vector>

namespace vidersim::replay {

// The text fields of command `number`'s record, in place.
void replaceRecordNames(std::uint32_t number, std::vector<unsigned char>& record);

// The text of a journal entry laid out as vider_protocol.h has it, in place
// (an overflow entry's text is the driver's reason, not a name, and stays).
// Bytes that do not form such an entry are left as they are.
void replaceEntryNames(std::vector<unsigned char>& entry);

} // namespace vidersim::replay

#endif
