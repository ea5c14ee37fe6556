// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_RENAMED_PLACES_H
#define VIDERSIM_RENAMED_PLACES_H

// fanotify merges an event into an identical one still queued: a file
// renamed a -> b, b -> a, a -> b before the first was read comes back as
// a -> b, b -> a, and a reader replaying the journal puts it at a while it
// is at b. What a batch of changes renamed is checked here against where it
// is. Internal to the capture library.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CaptureSource.h"

namespace vidersim {

// Where the changes of a batch put a file they renamed, as a reader
// replaying them would have it.
struct RenamedPlace {
    vider_fid fid{};
    std::uint64_t fsId = 0;
    vider_fid parent{};
    std::string name;
    std::string directoryPath;
    bool directory = false;
};

// A change of a file at a place other than the one the changes before it
// left it at: a rename of it to there was merged away, and is put back in
// `changes[from..]` just before that change. `singleName` tells whether a
// file has one name only (a file with several is changed under any).
void restoreRenamesInOrder(std::vector<ChangeEvent>& changes, std::size_t from,
                           const std::function<bool(const ChangeEvent&)>& singleName);

// The files renamed by `changes[from..]`, each where the last of those
// changes that created, renamed or removed it left it (removed: left out).
std::vector<RenamedPlace> lastRenames(const std::vector<ChangeEvent>& changes, std::size_t from);

// True when `place.name` in `place.parent` is the file `place.fid` now.
// `mountFd`: a descriptor on its file system, for open_by_handle_at().
bool isWhereRenamed(int mountFd, const RenamedPlace& place);

// Where the file `fid` is now, by the path its handle opens to; false when
// that cannot be told (gone, or no path leads to it).
bool whereNow(int mountFd, const vider_fid& fid, vider_fid& parent, std::string& name, std::string& parentPath);

// Reads the directory `fid`: a change to its names is queued while it is
// locked against readers, so this waits until any change under way there
// has queued its events.
void settleDirectory(int mountFd, const vider_fid& fid);

} // namespace vidersim

#endif
