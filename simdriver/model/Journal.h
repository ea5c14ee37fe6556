// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_JOURNAL_H
#define VIDERSIM_JOURNAL_H

// The journal: entries in queueing order, numbered from 1, each held as the
// exact bytes FLR_IOC_GET_NEXT_JOURNAL_ENTRY hands out (header, text, data).
// The byte limit bounds what nobody reads; changes that do not fit are
// counted in one overflow entry, which may go beyond the limit, so a flood
// is never dropped silently and never makes more than one entry.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "vider_protocol.h"

namespace vidersim {

struct EntryContent {
    std::uint32_t kind = 0;
    std::uint64_t fsId = 0;
    vider_fid fid{};
    std::uint64_t value = 0;
    std::string text;
    std::vector<unsigned char> data;
};

class Journal {
public:
    explicit Journal(std::size_t limit) : limit_(limit) {}

    // Whether an entry of `length` bytes (header included) fits the limit.
    bool fits(std::size_t length) const;

    // Queues the entry if it fits: its sequence number, or 0 when it does not.
    std::uint64_t add(const EntryContent& content);

    // Queues the entry whatever the limit says; its sequence number.
    std::uint64_t addBeyondLimit(const EntryContent& content);

    // One change of file system `fsId` did not fit: counted in the newest
    // entry if that is an undelivered journal-full overflow entry of the same
    // file system, else in a new one.
    void countLostChange(std::uint64_t fsId);

    // The oldest pending entry's bytes, null when none is pending.
    const std::vector<unsigned char>* front() const;
    // Once a journal that held a lot is empty again, the memory its entries
    // took goes back to the system: a burst of changes read away leaves no
    // large process behind.
    void popFront();

    // An entry handed out comes back, unchanged, as the oldest pending one.
    void pushFront(std::vector<unsigned char> entry);

    void resetSequence() { nextSequence_ = 1; }
    std::size_t count() const { return entries_.size(); }
    std::size_t bytes() const { return bytes_; }

private:
    struct Pending {
        std::vector<unsigned char> bytes;
        bool handedOut = false; // returned after delivery: kept byte for byte
    };

    std::uint64_t queue(const EntryContent& content);

    std::size_t limit_;
    std::size_t bytes_ = 0;
    std::size_t peak_ = 0; // the most bytes held since the journal was last emptied
    std::uint64_t nextSequence_ = 1;
    std::deque<Pending> entries_;
};

// The whole length of an entry with this text and data.
std::size_t entryLength(std::size_t textLength, std::size_t dataLength);

} // namespace vidersim

#endif
