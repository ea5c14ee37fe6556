// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLRCTL_JOURNAL_PRINTER_H
#define FLRCTL_JOURNAL_PRINTER_H

// Journal entries as they arrive, one at a time: for people, fixed columns
// (SEQ KIND FS_ID FID DETAIL) under a header printed before the first entry,
// and an entry that is not decoded followed by its hex dump; with --json,
// one object per entry and line. Each entry is flushed as soon as it is
// printed, so a reader of a pipe sees it at once and an interrupted follow
// has written every entry it read.

#include "JournalEntryView.h"
#include "Output.h"

namespace flrctl {

class JournalPrinter {
public:
    explicit JournalPrinter(Output& out) : out_(out) {}

    void print(const EntryView& entry);

    // The column header, once, flushed on its own; nothing with --json.
    void printHeader();

private:
    void printColumns(const EntryView& entry);
    void printJson(const EntryView& entry);

    Output& out_;
    bool headerPrinted_ = false;
};

// Lines of 16 bytes: offset, hex, and the printable characters.
std::string hexDump(const std::vector<unsigned char>& bytes, const std::string& indent);

} // namespace flrctl

#endif
