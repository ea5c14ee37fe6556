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
#include <map>
#include <string>
#include <vector>

#include "CaptureSource.h"

namespace vidersim {

// Where a file is, as a reader replaying the changes has it.
struct RenamedPlace {
    vider_fid fid{};
    std::uint64_t fsId = 0;
    vider_fid parent{};
    std::string name;
    std::string directoryPath;
    bool directory = false;
};

// Where the changes handed out so far left each file they named, followed
// from one batch to the next (a rename merged away in one batch shows in a
// change of the next). Bounded: past kRemembered files it starts again,
// and what it no longer knows it takes as the change says.
class ReplayedPlaces {
public:
    static constexpr std::size_t kRemembered = 1 << 16;

    // Follows `changes[from..]` in order. A change of a file at a place
    // other than the one the changes before it left it at shows a rename of
    // it merged away: that rename is put back just before the change.
    // `singleName` tells whether a file has one name only (a file with
    // several is changed under any of them).
    void follow(std::vector<ChangeEvent>& changes, std::size_t from,
                const std::function<bool(const ChangeEvent&)>& singleName);
    // Where the changes left `fid`; null when they removed it or never
    // named it.
    const RenamedPlace* find(const vider_fid& fid) const;
    // `place.fid` is at `place`, by a rename put back after the fact.
    void moved(const RenamedPlace& place);
    void clear() { places_.clear(); }

private:
    std::map<std::string, RenamedPlace> places_;
};

// A rename of the file at `from` to `newName` in `newParent` (at
// `newDirectoryPath`): one the kernel merged away, put back.
ChangeEvent renameFrom(const RenamedPlace& from, const vider_fid& newParent, const std::string& newName,
                       const std::string& newDirectoryPath);

// The files `changes[from..]` renamed.
std::vector<vider_fid> renamedIn(const std::vector<ChangeEvent>& changes, std::size_t from);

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
