// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_CAPTURE_SOURCE_H
#define VIDERSIM_CAPTURE_SOURCE_H

// Where the simulated driver learns of real changes to a file system: the
// kernel's notification interfaces. A source watches the file systems the
// model asks it to and translates what the kernel queued into ChangeEvents,
// in queue order; the model decides what becomes a journal entry (capture
// state, access-time recording, exclusions).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vider_protocol.h"

namespace vidersim {

struct ChangeEvent {
    std::uint32_t kind = 0;      // VIDER_ENTRY_CREATE .. VIDER_ENTRY_ACCESS, or VIDER_ENTRY_OVERFLOW
    std::uint64_t fsId = 0;      // st_dev of the file system; 0 for an overflow that names none
    vider_fid fid{};             // the changed file; zero when it could not be identified
    vider_fid parent{};          // directory that holds `name` (the old name for a rename)
    vider_fid newParent{};       // RENAME: the directory that now holds the file
    std::string name;            // name within `parent`
    std::string newName;         // RENAME: name within `newParent`
    bool directory = false;      // the file is a directory
    std::string directoryPath;   // absolute path of `parent`, "" when not known
    std::string newDirectoryPath; // RENAME: absolute path of `newParent`, "" when not known
};

class CaptureSource {
public:
    virtual ~CaptureSource() = default;

    // "fanotify" or "inotify".
    virtual const char* mechanism() const = 0;

    // Starts watching the file system `fsId` (st_dev), reached through
    // `path`: fanotify watches the whole file system, inotify the tree under
    // `path`. `access`: report reads too. 0, or a negated errno.
    virtual int watch(std::uint64_t fsId, const std::string& path, bool access) = 0;

    // Stops watching `fsId`; changes already queued may still be read.
    virtual void unwatch(std::uint64_t fsId) = 0;

    // Reports reads on `fsId` from now on, or stops reporting them.
    virtual int setAccess(std::uint64_t fsId, bool access) = 0;

    // Readable (poll) while changes wait to be read.
    virtual int descriptor() const = 0;

    // Appends every change queued now, in order, without blocking. A kernel
    // queue overflow becomes one VIDER_ENTRY_OVERFLOW event.
    virtual void read(std::vector<ChangeEvent>& changes) = 0;
};

// fanotify with whole-file-system marks and file identifiers: needs
// CAP_SYS_ADMIN. Null, with the negated errno in `error`, where it cannot run.
std::unique_ptr<CaptureSource> makeFanotifyCapture(int& error);

// inotify over the watched trees: any user, one watch per directory.
std::unique_ptr<CaptureSource> makeInotifyCapture(int& error);

} // namespace vidersim

#endif
