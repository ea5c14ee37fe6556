// SPDX-License-Identifier: LGPL-2.1-or-later
// The identifiers of inotify's changes: looked up by name through the
// directory's own descriptor, and kept only where the queue shows that
// nothing changed the name between the events read and the look-up.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "FileIdentity.h"
#include "InotifyCapture.h"

namespace vidersim {

namespace {

// Markers a change may wait through, its name changed again before each:
// then it is identified as things stand rather than held any longer.
constexpr int kMarkersWaiting = 32;

// Paths kept for a rename half read are the only relative ones.
bool withinPendingMove(const std::string& path)
{
    return !path.empty() && path.front() != '/';
}

void closeIfOpen(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace

// The change numbered `change` names the file at `path`. A change to a file
// the index knows is about that file: the events read keep the index in step
// with the tree as it was when they were made. Only what the index cannot
// know yet waits for a look-up.
void InotifyCapture::identifyLater(const std::string& path, std::uint64_t change)
{
    vider_fid fid{};
    if (keepsIndexed(changeAt(change).kind, path, fid)) {
        changeAt(change).fid = fid;
        return;
    }
    unidentified_.add(path, change);
}

// The changes waiting at `path` and below it are about files whose path ends
// here: their identifiers are the ones the index kept, zero for a file made
// and gone before it could be looked up. True when any waited.
bool InotifyCapture::identifyFromIndex(const std::string& path)
{
    const std::vector<UnidentifiedChanges::Entry> entries = unidentified_.takeTree(path);
    for (const UnidentifiedChanges::Entry& entry : entries) {
        changeAt(entry.change).fid = index_.find(entry.path);
    }
    return !entries.empty();
}

// A creation names a file the index cannot know yet; a rename's second half
// does not change what the first half named.
bool InotifyCapture::keepsIndexed(std::uint32_t kind, const std::string& path, vider_fid& fid) const
{
    if (kind == VIDER_ENTRY_CREATE) {
        return false;
    }
    const vider_fid indexed = index_.find(path);
    if (isZeroIdentifier(indexed)) {
        return false;
    }
    fid = indexed;
    return true;
}

// Looks up, through the descriptor of the directory its watch is on, the file
// a path leads to now. A directory's descriptor is kept, to watch it by.
InotifyCapture::LookUp InotifyCapture::lookUp(const std::string& path)
{
    LookUp found;
    const std::string name = path.substr(path.find_last_of('/') + 1);
    const int wd = watchAt(parentOf(path));
    const auto directory = directories_.find(wd);
    const bool byDescriptor = directory != directories_.end() && directory->second.fd >= 0;
    const int fd = byDescriptor ? ::openat(directory->second.fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)
                                : ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        found.error = -errno;
        return found;
    }
    struct stat st {};
    found.error = ::fstat(fd, &st) == 0 ? identifyDescriptor(fd, found.fid) : -errno;
    found.isDirectory = found.error == 0 && S_ISDIR(st.st_mode);
    if (found.isDirectory) {
        found.fd = fd;
    } else {
        ::close(fd);
    }
    return found;
}

void InotifyCapture::lookUpWaiting()
{
    clearLookUps();
    std::string last;
    for (const UnidentifiedChanges::Entry& entry : unidentified_.entries()) {
        if (entry.path == last || withinPendingMove(entry.path)) {
            continue;
        }
        last = entry.path;
        lookUps_[entry.path] = lookUp(entry.path);
    }
}

void InotifyCapture::forgetLookUpsWithin(const std::string& path)
{
    for (auto at = lookUps_.lower_bound(path); at != lookUps_.end() && at->first.compare(0, path.size(), path) == 0;) {
        if (isWithin(at->first, path)) {
            closeIfOpen(at->second.fd);
            at = lookUps_.erase(at);
        } else {
            ++at;
        }
    }
}

void InotifyCapture::clearLookUps()
{
    for (auto& entry : lookUps_) {
        closeIfOpen(entry.second.fd);
    }
    lookUps_.clear();
}

// A change to a directory's names is queued while the directory is locked
// against readers, once the change is made: reading the directory waits for
// any change under way there, so its event is queued before what follows.
// False where the directory cannot be read.
bool InotifyCapture::settle(int wd)
{
    const auto found = directories_.find(wd);
    if (found == directories_.end() || found->second.fd < 0) {
        return false;
    }
    alignas(8) char entries[1024];
    // At the end of the directory this reads nothing, but still waits.
    if (::syscall(SYS_getdents64, found->second.fd, entries, sizeof(entries)) < 0 && errno != EINVAL) {
        return false;
    }
    const Tree* tree = findTree(found->second.fsId);
    if (tree != nullptr && tree->access) {
        selfRead_[found->second.path] = markersQueued_ + 1;
    }
    return true;
}

// Queues a marker once every change under way in the directories looked up
// or listed since the last has queued its events: the marker then follows
// every event of a change made before the look-ups, and the second half of
// every rename whose first was read.
bool InotifyCapture::queueMarker()
{
    std::set<int> directories;
    for (const auto& entry : lookUps_) {
        directories.insert(watchAt(parentOf(entry.first)));
    }
    for (const auto& listing : listings_) {
        directories.insert(listing.first);
    }
    for (const int wd : directories) {
        settle(wd);
    }
    const std::uint64_t next = markersQueued_ + 1;
    for (MovedFrom& from : movedFrom_) {
        if (from.settledBy == 0) {
            // Where its directory cannot be read, a marker later: the
            // renaming process would have to stop between the halves for
            // a whole round.
            from.settledBy = settle(from.wd) ? next : next + 1;
        }
    }
    if (!marker_->queue()) {
        return false;
    }
    markersQueued_ = next;
    return true;
}

// Every event queued before the marker has been read: the look-ups and
// listings made before it was queued are kept where no event since changed
// their names.
void InotifyCapture::onMarker()
{
    if (markersSeen_ == markersQueued_) {
        return; // one queued before an overflow, already given up
    }
    ++markersSeen_;
    const std::uint64_t oldestBefore = unidentified_.empty() ? 0 : unidentified_.oldest();
    commitListings();
    commitLookUps();
    std::vector<MovedFrom> stillMoving;
    std::vector<MovedFrom> movedOut;
    for (MovedFrom& from : movedFrom_) {
        const bool settled = from.settledBy != 0 && from.settledBy <= markersSeen_;
        (settled ? movedOut : stillMoving).push_back(std::move(from));
    }
    movedFrom_.swap(stillMoving);
    for (MovedFrom& from : movedOut) {
        emitMovedOut(std::move(from));
    }
    for (auto at = selfRead_.begin(); at != selfRead_.end();) {
        at = at->second <= markersSeen_ ? selfRead_.erase(at) : std::next(at);
    }
    // A name changed again before every marker would hold the changes after
    // it back for good.
    const bool stuck = !unidentified_.empty() && unidentified_.oldest() == oldestBefore;
    markersWithoutProgress_ = stuck ? markersWithoutProgress_ + 1 : 0;
    if (markersWithoutProgress_ >= kMarkersWaiting) {
        identifyAsThingsStand();
        markersWithoutProgress_ = 0;
    }
}

// The file found is that of a rename's first half still without its second:
// it came here through a directory not watched yet, or was moved out of the
// way and back, and no watch saw it arrive. It is reported as having left at
// the first half, as a file moved out of the tree is, and found here: the
// rename cannot be reported whole at either place, the journal's reader not
// knowing the directory it went to at the first, and its old name perhaps
// reused by the second. A directory's watches go with it, so that it is
// watched and listed again where it is now.
void InotifyCapture::leftEarlier(const vider_fid& fid)
{
    if (isZeroIdentifier(fid)) {
        return;
    }
    const auto moved = std::find_if(movedFrom_.begin(), movedFrom_.end(), [&](const MovedFrom& from) {
        return sameIdentifier(from.fid, fid) || sameIdentifier(index_.find(from.detached), fid);
    });
    if (moved != movedFrom_.end()) {
        MovedFrom taken = std::move(*moved);
        movedFrom_.erase(moved);
        emitMovedOut(std::move(taken));
    }
}

void InotifyCapture::commitLookUps()
{
    std::map<std::string, LookUp> lookUps;
    lookUps.swap(lookUps_);
    // Files found where a creation (a file moved in) put them that are
    // those of renames not seen whole: they left first, before anything
    // waiting is taken out (leaving drops what waits inside a directory).
    for (const UnidentifiedChanges::Entry& entry : unidentified_.entries()) {
        const auto found = lookUps.find(entry.path);
        if (found != lookUps.end() && found->second.error == 0 && changeAt(entry.change).kind == VIDER_ENTRY_CREATE) {
            leftEarlier(found->second.fid);
        }
    }
    for (const UnidentifiedChanges::Entry& entry : unidentified_.takeAll()) {
        auto found = lookUps.find(entry.path);
        if (found == lookUps.end()) {
            unidentified_.add(entry.path, entry.change); // looked up next time
            continue;
        }
        LookUp& lookUp = found->second;
        ChangeEvent& change = changeAt(entry.change);
        if (lookUp.error == 0) {
            index_.set(entry.path, lookUp.fid);
            change.fid = lookUp.fid;
        } else {
            // Nothing there, though no event since says it went: its directory
            // left the watched tree, or cannot be searched.
            change.fid = index_.find(entry.path);
        }
        // A directory the index now knows is watched, whatever change made it
        // known (a change of its attributes read first, say): a rename of it
        // is later identified by the index alone.
        if (lookUp.fd >= 0) {
            watchFound(entry.path, lookUp.fd);
            lookUp.fd = -1;
        }
    }
    for (auto& entry : lookUps) {
        closeIfOpen(entry.second.fd);
    }
}

void InotifyCapture::commitListings()
{
    std::map<int, Listing> listings;
    listings.swap(listings_);
    for (auto& taken : listings) {
        Listing& listing = taken.second;
        const auto found = directories_.find(taken.first);
        if (found != directories_.end() && withinPendingMove(found->second.path)) {
            // Its directory is between a rename's halves: where its entries
            // are is known once the rename is. Until then the events that
            // change its names go on being noted against the listing.
            listings_[taken.first] = std::move(listing);
            continue;
        }
        std::sort(listing.changedNames.begin(), listing.changedNames.end());
        for (ListedEntry& entry : listing.entries) {
            const bool changed =
                std::binary_search(listing.changedNames.begin(), listing.changedNames.end(), entry.name);
            // Looked up each time: watching a directory found adds watches.
            const auto listed = directories_.find(taken.first);
            if (listed == directories_.end() || changed) {
                closeIfOpen(entry.fd);
                continue;
            }
            const Directory directory = listed->second;
            const std::string path = joinPath(directory.path, entry.name);
            leftEarlier(entry.fid);
            index_.set(path, entry.fid);
            ChangeEvent created = changeIn(VIDER_ENTRY_CREATE, directory.fsId, directory.fid, directory.path,
                                           entry.name, entry.isDirectory);
            created.fid = entry.fid;
            append(std::move(created));
            if (entry.fd >= 0) {
                watchFound(path, entry.fd);
                entry.fd = -1;
            }
        }
    }
}

// No marker to check against: every change waiting is identified by the
// index, or by what its path leads to now.
void InotifyCapture::identifyAsThingsStand()
{
    clearLookUps();
    for (const UnidentifiedChanges::Entry& entry : unidentified_.takeAll()) {
        ChangeEvent& change = changeAt(entry.change);
        if (withinPendingMove(entry.path) || keepsIndexed(change.kind, entry.path, change.fid)) {
            change.fid = index_.find(entry.path);
            continue;
        }
        LookUp now = lookUp(entry.path);
        change.fid = now.error == 0 ? now.fid : index_.find(entry.path);
        if (now.error == 0) {
            index_.set(entry.path, now.fid);
        }
        if (now.fd >= 0) {
            watchFound(entry.path, now.fd);
            now.fd = -1;
        }
        closeIfOpen(now.fd);
    }
}

} // namespace vidersim
