// SPDX-License-Identifier: LGPL-2.1-or-later
// inotify's events in the order queued, translated into changes: the two
// halves of a rename joined into one, a half without its partner taken as
// a file leaving or entering the watched tree, and the identifiers of a
// batch taken once the whole batch has been read.

#include "InotifyCapture.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "FileIdentity.h"

namespace vidersim {

namespace {

// Reads made beyond a call's own for the events that tell where the files
// of paths gone meanwhile went: bounded as those are, for the same reason.
constexpr int kMaxFollowUpReads = 64;

// A lookup that failed because nothing is at the path any more, or one of
// its directories was replaced by a file.
bool pathGone(int error)
{
    return error == -ENOENT || error == -ENOTDIR;
}

std::string parentOf(const std::string& path)
{
    const std::string::size_type slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return std::string();
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string baseName(const std::string& path)
{
    const std::string::size_type slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

ChangeEvent changeIn(std::uint32_t kind, std::uint64_t fsId, const vider_fid& parent, const std::string& directoryPath,
                     const std::string& name, bool isDirectory)
{
    ChangeEvent change;
    change.kind = kind;
    change.fsId = fsId;
    change.parent = parent;
    change.directoryPath = directoryPath;
    change.name = name;
    change.directory = isDirectory;
    return change;
}

} // namespace

InotifyCapture::InotifyCapture(int fd, std::size_t readBytes, int readsPerCall)
    : fd_(fd),
      readsPerCall_(std::max(readsPerCall, 1)),
      buffer_((std::max(readBytes, kMinimumReadBytes) + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t))
{
}

InotifyCapture::~InotifyCapture()
{
    // Closing the instance removes every watch with it.
    ::close(fd_);
}

std::unique_ptr<InotifyCapture> InotifyCapture::create(int& error, std::size_t readBytes, int readsPerCall)
{
    error = 0;
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        error = -errno;
        return nullptr;
    }
    try {
        return std::make_unique<InotifyCapture>(fd, readBytes, readsPerCall);
    } catch (const std::bad_alloc&) {
        ::close(fd);
        error = -ENOMEM;
        return nullptr;
    }
}

void InotifyCapture::read(std::vector<ChangeEvent>& changes)
{
    // Numbers left from a call cut short by an exception point into changes
    // the caller has dealt with.
    unidentified_.clear();
    ReadResult last = ReadResult::Empty;
    for (int round = 0; round < readsPerCall_; ++round) {
        last = readOnce(changes);
        if (last != ReadResult::Events) {
            break;
        }
    }
    if (finishBatch(changes, last == ReadResult::Empty)) {
        announced_.clear();
        selfRead_.clear();
    }
}

InotifyCapture::ReadResult InotifyCapture::readOnce(std::vector<ChangeEvent>& changes)
{
    unsigned char* bytes = reinterpret_cast<unsigned char*>(buffer_.data());
    const std::size_t size = buffer_.size() * sizeof(std::uint64_t);
    ssize_t got = -1;
    do {
        got = ::read(fd_, bytes, size);
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
        parseBuffer(bytes, static_cast<std::size_t>(got), changes);
        return ReadResult::Events;
    }
    return got == 0 || errno == EAGAIN ? ReadResult::Empty : ReadResult::Failed;
}

void InotifyCapture::parseBuffer(const unsigned char* bytes, std::size_t length, std::vector<ChangeEvent>& changes)
{
    std::size_t offset = 0;
    while (length - offset >= sizeof(inotify_event)) {
        inotify_event event{};
        std::memcpy(&event, bytes + offset, sizeof(event));
        const std::size_t total = sizeof(inotify_event) + event.len;
        if (total > length - offset) {
            return; // the kernel hands out whole events only
        }
        const char* name = reinterpret_cast<const char*>(bytes + offset + sizeof(inotify_event));
        translate(event, std::string(name, ::strnlen(name, event.len)), changes);
        offset += total;
    }
}

void InotifyCapture::translate(const inotify_event& event, const std::string& name, std::vector<ChangeEvent>& changes)
{
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
        emitAllMovedOut(changes);
        lostTrack(changes);
        return;
    }
    const auto found = directories_.find(event.wd);
    if (found == directories_.end()) {
        return; // a watch dropped already: moved out, or unwatched
    }
    if ((event.mask & (IN_IGNORED | IN_DELETE_SELF)) != 0) {
        unconfirmed_.erase(found->first);
        directories_.erase(found);
        return;
    }
    // Copied: handling the event may add or drop watches.
    const Directory directory = found->second;
    const bool isDirectory = (event.mask & IN_ISDIR) != 0;
    if (name.empty()) {
        translateOnRoot(directory, event.mask, changes);
        return;
    }
    const std::string path = joinPath(directory.path, name);
    if ((event.mask & IN_MOVED_FROM) != 0) {
        startRename(directory, name, isDirectory, event.cookie, changes);
        return;
    }
    if ((event.mask & IN_MOVED_TO) != 0) {
        for (auto from = movedFrom_.begin(); from != movedFrom_.end(); ++from) {
            if (from->cookie == event.cookie) {
                MovedFrom taken = std::move(*from);
                movedFrom_.erase(from);
                completeRename(std::move(taken), directory, name, changes);
                return;
            }
        }
        // Moved in from outside the watched tree, or from a part of it not
        // watched yet (a directory made in a new one, moved out of it before
        // that was read): what it holds is reported, as nothing else will.
        addCreated(directory, name, isDirectory, true, changes);
        return;
    }
    if ((event.mask & IN_CREATE) != 0) {
        if (announced_.count(path) == 0) {
            addCreated(directory, name, isDirectory, true, changes);
        }
        return;
    }
    if ((event.mask & IN_DELETE) != 0) {
        // The name leads nowhere now, or to a newer file: what it led to is
        // in the index.
        identifyFromIndex(path, changes);
        ChangeEvent deleted = changeIn(VIDER_ENTRY_DELETE, directory.fsId, directory.fid, directory.path, name,
                                       isDirectory);
        deleted.fid = index_.eraseTree(path);
        forgetUnwatched(path);
        forgetAnnounced(path);
        changes.push_back(std::move(deleted));
        return;
    }
    std::uint32_t kind = 0;
    if ((event.mask & IN_CLOSE_WRITE) != 0) {
        kind = VIDER_ENTRY_WRITE;
    } else if ((event.mask & IN_ATTRIB) != 0) {
        kind = VIDER_ENTRY_ATTRIB;
    } else if ((event.mask & IN_ACCESS) != 0) {
        if (isDirectory && selfRead_.count(path) != 0) {
            return;
        }
        kind = VIDER_ENTRY_ACCESS;
    } else {
        return;
    }
    changes.push_back(changeIn(kind, directory.fsId, directory.fid, directory.path, name, isDirectory));
    identifyLater(path, changes);
}

// Changes to a watched directory are reported to its parent's watch with its
// name, and to its own without: only the tree's root, whose parent has no
// watch, is reported from its own.
void InotifyCapture::translateOnRoot(const Directory& directory, std::uint32_t mask, std::vector<ChangeEvent>& changes)
{
    const Tree* tree = findTree(directory.fsId);
    if (tree == nullptr || tree->root != directory.path || tree->root == "/") {
        return;
    }
    std::uint32_t kind = 0;
    if ((mask & IN_ATTRIB) != 0) {
        kind = VIDER_ENTRY_ATTRIB;
    } else if ((mask & IN_ACCESS) != 0 && selfRead_.count(directory.path) == 0) {
        kind = VIDER_ENTRY_ACCESS;
    } else {
        return;
    }
    const std::string parentPath = parentOf(directory.path);
    ChangeEvent change = changeIn(kind, directory.fsId, vider_fid{}, parentPath, baseName(directory.path), true);
    change.fid = directory.fid;
    identifyPath(AT_FDCWD, parentPath.c_str(), false, change.parent);
    changes.push_back(std::move(change));
}

void InotifyCapture::addCreated(const Directory& directory, const std::string& name, bool isDirectory,
                                bool announceContents, std::vector<ChangeEvent>& changes)
{
    const std::string path = joinPath(directory.path, name);
    changes.push_back(changeIn(VIDER_ENTRY_CREATE, directory.fsId, directory.fid, directory.path, name,
                               isDirectory));
    identifyLater(path, changes);
    const Tree* tree = findTree(directory.fsId);
    if (!isDirectory || tree == nullptr) {
        return;
    }
    // Watched once the queue has been read empty, where the events read by
    // then put it; entries made in it before are reported from a listing,
    // those that came into a directory moved in were not made here and are
    // only indexed.
    unwatched_[path] = announceContents ? NewEntries::Announce : NewEntries::Silent;
}

void InotifyCapture::startRename(const Directory& from, const std::string& name, bool isDirectory,
                                 std::uint32_t cookie, std::vector<ChangeEvent>& changes)
{
    MovedFrom moved{cookie, from, name, isDirectory, changes.size(), std::string()};
    // Relative, so never an absolute path of a file: "moving:N".
    moved.detached = "moving:" + std::to_string(++detachments_);
    const std::string oldPath = joinPath(from.path, name);
    index_.moveTree(oldPath, moved.detached);
    unidentified_.moveTree(oldPath, moved.detached);
    forgetAnnounced(oldPath);
    moveUnwatched(oldPath, moved.detached);
    if (isDirectory) {
        moveWatches(oldPath, moved.detached);
    }
    // The rename's place in the order, filled in once its second half, or
    // the lack of one, is known.
    changes.push_back(changeIn(VIDER_ENTRY_RENAME, from.fsId, from.fid, from.path, name, isDirectory));
    movedFrom_.push_back(std::move(moved));
}

void InotifyCapture::completeRename(MovedFrom from, const Directory& to, const std::string& name,
                                    std::vector<ChangeEvent>& changes)
{
    const std::string oldPath = joinPath(from.directory.path, from.name);
    const std::string newPath = joinPath(to.path, name);
    if (isWithin(newPath, from.detached)) {
        // Into itself, as the labels of the watches have it: one of them is
        // not where the events read put it.
        trackLost_ = true;
        emitMovedOut(std::move(from), changes);
        return;
    }
    // Changes read for a file the move replaced: it was there until now.
    identifyFromIndex(newPath, changes);
    // What the batch read of the file, or of anything below the directory,
    // is about what now lives under the new name.
    index_.moveTree(from.detached, newPath);
    unidentified_.moveTree(from.detached, newPath);
    ChangeEvent& renamed = changes[from.change];
    renamed.newParent = to.fid;
    renamed.newName = name;
    renamed.newDirectoryPath = to.path;
    identifyLater(newPath, from.change);
    moveUnwatched(from.detached, newPath);
    if (from.isDirectory) {
        placeRenamedDirectory(from.detached, newPath);
    }
}

// The watches of a renamed directory go where it went. Each was placed once
// the queue had been read empty, so the events read since are later than
// it; the place is still confirmed by identifier once the batch is read.
void InotifyCapture::placeRenamedDirectory(const std::string& detached, const std::string& newPath)
{
    const int top = watchAt(detached);
    moveWatches(detached, newPath);
    if (top >= 0) {
        unconfirmed_.insert(top);
    }
}

void InotifyCapture::emitMovedOut(MovedFrom from, std::vector<ChangeEvent>& changes)
{
    // Where it went is not known: what was read of it is identified as the
    // deletion is.
    identifyFromIndex(from.detached, changes);
    ChangeEvent& deleted = changes[from.change];
    deleted.kind = VIDER_ENTRY_DELETE;
    deleted.fid = index_.eraseTree(from.detached);
    forgetUnwatched(from.detached);
    if (from.isDirectory) {
        // Its watches would go on reporting from outside the tree.
        forgetWatchesWithin(from.detached);
    }
}

void InotifyCapture::emitAllMovedOut(std::vector<ChangeEvent>& changes)
{
    std::vector<MovedFrom> pending;
    pending.swap(movedFrom_);
    for (MovedFrom& from : pending) {
        emitMovedOut(std::move(from), changes);
    }
}

bool InotifyCapture::withinPendingMove(const std::string& path) const
{
    // Paths kept for a rename half read are the only relative ones.
    return !path.empty() && path.front() != '/';
}

// Changes that cannot be placed are not lost silently: the consumer is told
// that changes were lost, and the watches and index are made again from
// the trees as they are.
void InotifyCapture::lostTrack(std::vector<ChangeEvent>& changes)
{
    // The changes lost may have moved files anywhere: those read before
    // are identified as things stand, before the index is rebuilt.
    identifyBatch(changes);
    ChangeEvent overflow;
    overflow.kind = VIDER_ENTRY_OVERFLOW;
    changes.push_back(overflow);
    unwatched_.clear();
    unconfirmed_.clear();
    trackLost_ = false;
    rescan();
}

// The change just appended names the file now at `path`.
void InotifyCapture::identifyLater(const std::string& path, std::vector<ChangeEvent>& changes)
{
    unidentified_.add(path, changes.size() - 1);
}

void InotifyCapture::identifyLater(const std::string& path, std::size_t change)
{
    unidentified_.add(path, change);
}

// The batch's changes at `path` and below it are about files whose path ends
// here: their identifiers are the ones the index kept, zero for a file made
// within the batch.
void InotifyCapture::identifyFromIndex(const std::string& path, std::vector<ChangeEvent>& changes)
{
    for (const UnidentifiedChanges::Entry& entry : unidentified_.takeTree(path)) {
        changes[entry.change].fid = index_.find(entry.path);
    }
}

// A change to a file the index knows is about the file the index knows: the
// events read keep the index in step with the tree as it was when they were
// made, while by the time the path is looked up it may lead to a newer file
// (the old one removed or renamed away by changes not read yet, which are
// then identified from the index: looking the path up would put the newer
// file's identifier on both). Only a creation names a file the index cannot
// know yet.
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

// Once the batch is read, every path waiting leads where its file is now.
void InotifyCapture::identifyBatch(std::vector<ChangeEvent>& changes)
{
    // A rename's first half without its second yet: the file left the old
    // name for a place still to be read, and a newer file may have taken
    // the name.
    const std::vector<UnidentifiedChanges::Entry> entries = unidentified_.takeAll();
    vider_fid fid{};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& path = entries[i].path;
        // One lookup for the several changes a file often has in a batch:
        // entries come ordered by path.
        if (i == 0 || path != entries[i - 1].path) {
            if (withinPendingMove(path) || !keepsIndexed(changes[entries[i].change].kind, path, fid)) {
                fid = withinPendingMove(path) ? index_.find(path) : identifyNow(path);
            }
        }
        changes[entries[i].change].fid = fid;
    }
}

// Identifies the batch's changes whose path leads to a file now. Those
// whose path is gone, or lies within a rename's first half, stay waiting
// for the events that tell where their file went. True when none waits.
bool InotifyCapture::identifyWhatIsThere(std::vector<ChangeEvent>& changes)
{
    const std::vector<UnidentifiedChanges::Entry> entries = unidentified_.takeAll();
    vider_fid fid{};
    bool known = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& path = entries[i].path;
        if (i == 0 || path != entries[i - 1].path) {
            known = false;
            if (!withinPendingMove(path) && keepsIndexed(changes[entries[i].change].kind, path, fid)) {
                known = true;
            } else if (!withinPendingMove(path)) {
                fid = vider_fid{};
                const int error = identifyPath(AT_FDCWD, path.c_str(), false, fid);
                if (error == 0) {
                    index_.set(path, fid);
                    known = true;
                } else if (!pathGone(error)) {
                    // There, but not identifiable: no later event changes that.
                    fid = index_.find(path);
                    known = true;
                }
            }
        }
        if (known) {
            changes[entries[i].change].fid = fid;
        } else {
            unidentified_.add(path, entries[i].change);
        }
    }
    return unidentified_.empty();
}

// The batch is read as far as the caller's reads went; the queue may still
// explain what it holds. A path gone by the time it is looked up was taken
// away by a rename or deletion made before the lookup, so its events are
// queued: they are read now, as part of this batch, rather than leave the
// changes without an identifier. Likewise the second half of a rename
// (queued with the first, but possibly after another process's events and
// after the end of a read), and where new directories went. True when the
// queue was last read empty.
bool InotifyCapture::finishBatch(std::vector<ChangeEvent>& changes, bool drained)
{
    for (int round = 0;; ++round) {
        const bool allIdentified = identifyWhatIsThere(changes);
        // Listing a directory with reads watched queues access events of
        // this source's own: read once more, while they are known as such.
        const bool listed = drained && watchUnwatched("/", changes);
        const bool settled = !listed && allIdentified && movedFrom_.empty() && unwatched_.empty() && watchesWhereTheyAre();
        if (settled || round == kMaxFollowUpReads) {
            break;
        }
        const ReadResult result = readOnce(changes);
        if (result == ReadResult::Failed || (result == ReadResult::Empty && drained && !listed)) {
            break; // read empty twice: nothing more will tell
        }
        drained = result == ReadResult::Empty;
    }
    // A first half still without its second after a read that found the
    // queue empty: the file left the watched tree.
    emitAllMovedOut(changes);
    // Every change still waiting was looked up after the last events read:
    // its file was moved away or removed without the queue telling more, and
    // what it was is what the index kept, zero for a file made in the batch.
    for (const UnidentifiedChanges::Entry& entry : unidentified_.takeAll()) {
        changes[entry.change].fid = index_.find(entry.path);
    }
    // A new directory found nowhere, or a watch whose directory is no longer
    // where the events read put it: changes in them could be missed.
    if (trackLost_ || !unwatched_.empty() || !watchesWhereTheyAre()) {
        lostTrack(changes);
    }
    unconfirmed_.clear();
    return drained;
}

std::unique_ptr<CaptureSource> makeInotifyCapture(int& error)
{
    return InotifyCapture::create(error);
}

} // namespace vidersim
