// SPDX-License-Identifier: LGPL-2.1-or-later
// Feeds arbitrary bytes to the installed journal-entry decoder
// (vider_entry.h), as a faulty driver or a damaged saved journal could hold
// them, each in a heap block of exactly their size, and checks what must
// hold whatever they say:
// - nothing reads outside the block or through a misaligned pointer
//   (AddressSanitizer, UndefinedBehaviorSanitizer with alignment checks);
// - a refusal gives a reason and offers no text, data or names, and
//   decodeOrThrow throws the same refusal;
// - an accepted entry's parts lie within it and add up to its length, and a
//   change's names are its text split at name_length;
// - the first 48 bytes read as identifier text either are refused or give
//   an identifier whose text is the input in lower case.

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <vider_entry.h>

namespace {

[[noreturn]] void violated(const char* what)
{
    std::fprintf(stderr, "entry decoder: %s\n", what);
    std::abort();
}

bool within(const void* inner, std::size_t innerSize, const unsigned char* block, std::size_t size)
{
    const auto* start = static_cast<const unsigned char*>(inner);
    return innerSize == 0 || (start >= block && start + innerSize <= block + size);
}

void checkEntry(const unsigned char* block, std::size_t size)
{
    const vider::EntryView view = vider::EntryView::decode(block, size);
    if (view.extent() > size) {
        violated("extent past the buffer");
    }
    if (!view) {
        if (view.reason().empty() || !view.text().empty() || view.dataLength() != 0 || view.isChange() ||
            !view.name().empty() || !view.twriteBlock().empty()) {
            violated("a refused entry without a reason, or with parts");
        }
        try {
            (void)vider::EntryView::decodeOrThrow(block, size);
            violated("decodeOrThrow accepted a refused entry");
        } catch (const vider::EntryError& error) {
            if (error.refusal() != view.refusal()) {
                violated("decodeOrThrow refused for another reason");
            }
        }
        return;
    }
    if (!view.reason().empty() || view.length() > size || view.extent() != view.length()) {
        violated("an accepted entry with a reason or past the buffer");
    }
    if (sizeof(vider_journal_entry) + view.text().size() + view.dataLength() != view.length()) {
        violated("an accepted entry's parts do not add up to its length");
    }
    if (!within(view.text().data(), view.text().size(), block, size) ||
        !within(view.data(), view.dataLength(), block, size)) {
        violated("an accepted entry's text or data lies outside it");
    }
    if (view.isChange()) {
        const std::string joined = std::string(view.name()) + std::string(view.newName());
        if (joined != view.text() || view.dataLength() != sizeof(vider_change)) {
            violated("a change's names are not its text");
        }
    }
    if (view.kind() == VIDER_ENTRY_TWRITE && view.twriteBlock().size() != view.dataLength()) {
        violated("a TWRITE block is not the entry's data");
    }
}

void checkIdentifierText(const unsigned char* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size < vider::kFidTextLength ? size : vider::kFidTextLength);
    const std::optional<vider_fid> fid = vider::fidFromHex(text);
    if (!fid) {
        return;
    }
    std::string lower = text;
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (vider::fidToHex(*fid) != lower) {
        violated("an identifier's text is not the text it was read from");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Exactly the input's bytes, so that a read one past them is caught; the
    // first byte chooses an odd start, so that alignment is never assumed.
    const std::size_t shift = size > 0 ? data[0] % 8 : 0;
    const std::unique_ptr<unsigned char[]> block(new unsigned char[size + shift]);
    if (size > 0) {
        std::memcpy(block.get() + shift, data, size);
    }
    checkEntry(block.get() + shift, size);
    checkIdentifierText(data, size);
    return 0;
}
