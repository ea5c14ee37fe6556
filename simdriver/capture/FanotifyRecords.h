// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_FANOTIFY_RECORDS_H
#define VIDERSIM_FANOTIFY_RECORDS_H

// The information records that follow a fanotify event's metadata when the
// group reports file identifiers and names. Kept apart from the capture
// source so that the parsing of the kernel's bytes can be tested with
// records built by hand, including truncated and malformed ones.

#include <cstddef>
#include <cstdint>
#include <string>

#include "vider_protocol.h"

namespace vidersim {

// A file handle as the kernel reported it (up to MAX_HANDLE_SZ bytes).
struct ReportedHandle {
    static constexpr std::size_t kMaxBytes = 128;
    bool present = false;
    int type = 0;
    std::uint32_t bytes = 0;
    unsigned char data[kMaxBytes] = {};

    // The handle as the identifier the drivers hand out, for the file
    // system `dev`; zero when it does not fit.
    vider_fid identifier(std::uint64_t dev) const;
    // Type and bytes, a key for caches.
    std::string key() const;
};

struct FanotifyInfo {
    bool hasFsid = false;
    std::int32_t fsid[2] = {0, 0};
    ReportedHandle object;       // FID: the changed file itself
    ReportedHandle directory;    // DFID_NAME, DFID or OLD_DFID_NAME
    std::string name;            // name within `directory` ("" for DFID)
    ReportedHandle newDirectory; // NEW_DFID_NAME
    std::string newName;
};

// Parses the `length` bytes of records after an event's metadata. Records
// of other types are skipped. False when a record is truncated or
// inconsistent; `info` then holds what came before it.
bool parseFanotifyInfo(const unsigned char* records, std::size_t length, FanotifyInfo& info);

} // namespace vidersim

#endif
