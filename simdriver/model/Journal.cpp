// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Journal.h"

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace vidersim {

namespace {

// Entry bytes a journal must have held before its emptying is worth giving
// memory back for: less is kept for the next burst, as the allocator would.
constexpr std::size_t kReleaseAfter = 1024 * 1024;

// Freed memory stays with the C library's allocator otherwise, spread over
// the arenas of the threads that queued and read the entries.
void releaseFreeMemory()
{
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

// Copied out with memcpy because the byte vector is not aligned for the struct. bytes must hold at
// least a header.
vider_journal_entry headerOf(const std::vector<unsigned char>& bytes)
{
    vider_journal_entry header{};
    std::memcpy(&header, bytes.data(), sizeof(header));
    return header;
}

bool isJournalFullOverflow(const std::vector<unsigned char>& bytes, std::uint64_t fsId)
{
    const vider_journal_entry header = headerOf(bytes);
    static constexpr std::size_t kTextLength = sizeof(VIDER_OVERFLOW_JOURNAL_TEXT) - 1;
    // Only an overflow entry of this file system carrying exactly the journal-full text qualifies.
    // Other overflow entries are never merged into.
    return header.kind == VIDER_ENTRY_OVERFLOW && header.fs_id == fsId && header.text_length == kTextLength &&
           std::memcmp(bytes.data() + sizeof(header), VIDER_OVERFLOW_JOURNAL_TEXT, kTextLength) == 0;
}

} // namespace

std::size_t entryLength(std::size_t textLength, std::size_t dataLength)
{
    // For example, 10 text bytes and no data take sizeof(vider_journal_entry) + 10.
    return sizeof(vider_journal_entry) + textLength + dataLength;
}

bool Journal::fits(std::size_t length) const
{
    // addBeyondLimit and pushFront can leave bytes_ above limit_. Checking that first keeps the
    // subtraction from wrapping. With limit 1000 and 900 held, 100 fits and 101 does not.
    return bytes_ <= limit_ && length <= limit_ - bytes_;
}

std::uint64_t Journal::add(const EntryContent& content)
{
    // A refused entry consumes no sequence number.
    if (!fits(entryLength(content.text.size(), content.data.size()))) {
        return 0;
    }
    return queue(content);
}

std::uint64_t Journal::addBeyondLimit(const EntryContent& content)
{
    return queue(content);
}

std::uint64_t Journal::queue(const EntryContent& content)
{
    const std::size_t length = entryLength(content.text.size(), content.data.size());
    vider_journal_entry header{};
    // Sequence numbers rise by one per queued entry. A returned entry keeps the number it already
    // had.
    header.sequence = nextSequence_++;
    header.kind = content.kind;
    // The lengths are narrowed to 32 bits in the header.
    header.length = static_cast<__u32>(length);
    header.fs_id = content.fsId;
    header.fid = content.fid;
    header.value = content.value;
    header.text_length = static_cast<__u32>(content.text.size());
    header.data_length = static_cast<__u32>(content.data.size());

    Pending pending;
    pending.bytes.resize(length);
    std::memcpy(pending.bytes.data(), &header, sizeof(header));
    std::memcpy(pending.bytes.data() + sizeof(header), content.text.data(), content.text.size());
    // The data copy is skipped when there is no data.
    if (!content.data.empty()) {
        std::memcpy(pending.bytes.data() + sizeof(header) + content.text.size(), content.data.data(),
                    content.data.size());
    }
    entries_.push_back(std::move(pending));
    bytes_ += length;
    // peak_ lets popFront judge whether emptying is worth giving memory back.
    peak_ = std::max(peak_, bytes_);
    return header.sequence;
}

void Journal::countLostChange(std::uint64_t fsId)
{
    // A handed-out entry is never changed, so losses after a delivery start a new overflow entry.
    if (!entries_.empty() && !entries_.back().handedOut && isJournalFullOverflow(entries_.back().bytes, fsId)) {
        std::vector<unsigned char>& bytes = entries_.back().bytes;
        vider_journal_entry header = headerOf(bytes);
        // value counts the lost changes and is rewritten in place, keeping the entry's sequence
        // number and length.
        ++header.value;
        std::memcpy(bytes.data(), &header, sizeof(header));
        return;
    }
    EntryContent overflow;
    overflow.kind = VIDER_ENTRY_OVERFLOW;
    overflow.fsId = fsId;
    overflow.value = 1;
    overflow.text = VIDER_OVERFLOW_JOURNAL_TEXT;
    // Queued past the limit, so a loss is always recorded.
    addBeyondLimit(overflow);
}

const std::vector<unsigned char>* Journal::front() const
{
    return entries_.empty() ? nullptr : &entries_.front().bytes;
}

void Journal::popFront()
{
    // The journal must not be empty.
    bytes_ -= entries_.front().bytes.size();
    entries_.pop_front();
    // Memory is given back only when the journal is empty and has held at least 1 MiB since it was
    // last emptied. peak_ restarts from 0 afterwards.
    if (entries_.empty() && peak_ >= kReleaseAfter) {
        peak_ = 0;
        entries_.shrink_to_fit();
        releaseFreeMemory();
    }
}

void Journal::pushFront(std::vector<unsigned char> entry)
{
    bytes_ += entry.size();
    peak_ = std::max(peak_, bytes_);
    // Marked handedOut so countLostChange never merges into it. Its bytes count toward the total
    // again.
    entries_.push_front(Pending{std::move(entry), true});
}

} // namespace vidersim
