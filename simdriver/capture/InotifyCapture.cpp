// SPDX-License-Identifier: LGPL-2.1-or-later
// inotify's events in the order queued, translated into changes: the two
// halves of a rename joined into one, a half without its partner taken as
// a file leaving or entering the watched tree.

#include "InotifyCapture.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "FileIdentity.h"
#include "ReadQueue.h"

namespace vidersim {

namespace {

// Marker rounds one call makes: each looks up what waits, queues a marker
// and reads up to it. Changes made as fast as they are read keep some
// waiting; they are handed out by later calls.
constexpr int kMarkerRoundsPerCall = 16;
// Reads that reach a marker: the queue holds at most a few hundred
// kilobytes of events before it.
constexpr int kReadsToMarker = 64;

std::string baseName(const std::string& path)
{
    const std::string::size_type slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// The directory of an absolute path ("/" for one at the root).
std::string InotifyCapture::parentOf(const std::string& path)
{
    const std::string::size_type slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return std::string();
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A change of `name` in the directory `parent`, at `directoryPath`, its file
// to be identified.
ChangeEvent InotifyCapture::changeIn(std::uint32_t kind, std::uint64_t fsId, const vider_fid& parent,
                                     const std::string& directoryPath, const std::string& name, bool isDirectory)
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

InotifyCapture::InotifyCapture(int fd, std::unique_ptr<QueueMarker> marker, std::size_t readBytes, int readsPerCall)
    : fd_(fd),
      marker_(std::move(marker)),
      readsPerCall_(std::max(readsPerCall, 1)),
      buffer_((std::max(readBytes, kMinimumReadBytes) + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t))
{
}

InotifyCapture::~InotifyCapture()
{
    clearLookUps();
    for (auto& listing : listings_) {
        for (const ListedEntry& entry : listing.second.entries) {
            if (entry.fd >= 0) {
                ::close(entry.fd);
            }
        }
    }
    for (const auto& entry : directories_) {
        if (entry.second.fd >= 0) {
            ::close(entry.second.fd);
        }
    }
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
        auto marker = std::make_unique<QueueMarker>();
        error = marker->open(fd);
        if (error != 0) {
            ::close(fd);
            return nullptr;
        }
        return std::make_unique<InotifyCapture>(fd, std::move(marker), readBytes, readsPerCall);
    } catch (const std::bad_alloc&) {
        ::close(fd);
        error = -ENOMEM;
        return nullptr;
    }
}

void InotifyCapture::read(std::vector<ChangeEvent>& changes)
{
    for (int round = 0; round < readsPerCall_; ++round) {
        if (readOnce() != ReadResult::Events) {
            break;
        }
    }
    for (int round = 0; round < kMarkerRoundsPerCall && waiting(); ++round) {
        if (!checkWithMarker()) {
            break;
        }
    }
    if (trackLost_) {
        lostTrack();
    }
    // Changes still waiting keep a marker queued: its event wakes the
    // caller to go on with them.
    if (waiting() && markersSeen_ == markersQueued_) {
        lookUpWaiting();
        if (!queueMarker()) {
            identifyAsThingsStand();
        }
    }
    handOut(changes);
}

// One round: what waits is looked up, a marker queued, and the queue read
// up to it. False when the marker was not reached (the next call goes on)
// or cannot be queued.
bool InotifyCapture::checkWithMarker()
{
    if (markersSeen_ == markersQueued_) {
        lookUpWaiting();
        if (!queueMarker()) {
            // No way to tell which look-ups hold: they are taken as they are.
            identifyAsThingsStand();
            return false;
        }
    }
    for (int reads = 0; reads < kReadsToMarker && markersSeen_ != markersQueued_; ++reads) {
        if (readOnce() == ReadResult::Failed) {
            return false;
        }
    }
    return markersSeen_ == markersQueued_;
}

InotifyCapture::ReadResult InotifyCapture::readOnce()
{
    const ssize_t got = readQueue(fd_, buffer_);
    if (got > 0) {
        parseBuffer(reinterpret_cast<const unsigned char*>(buffer_.data()), static_cast<std::size_t>(got));
        return ReadResult::Events;
    }
    return got == 0 || errno == EAGAIN ? ReadResult::Empty : ReadResult::Failed;
}

void InotifyCapture::parseBuffer(const unsigned char* bytes, std::size_t length)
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
        translate(event, std::string(name, ::strnlen(name, event.len)));
        offset += total;
    }
}

void InotifyCapture::translate(const inotify_event& event, const std::string& name)
{
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
        lostTrack();
        return;
    }
    if (event.wd == marker_->watch()) {
        if ((event.mask & IN_ATTRIB) != 0) {
            onMarker();
        }
        return;
    }
    const auto found = directories_.find(event.wd);
    if (found == directories_.end()) {
        return; // a watch dropped already: moved out, or unwatched
    }
    if ((event.mask & (IN_IGNORED | IN_DELETE_SELF)) != 0) {
        dropDirectory(event.wd);
        return;
    }
    // Copied: handling the event may add or drop watches.
    const Directory directory = found->second;
    const bool isDirectory = (event.mask & IN_ISDIR) != 0;
    if (name.empty()) {
        translateOnRoot(directory, event.mask);
        return;
    }
    const std::string path = joinPath(directory.path, name);
    if ((event.mask & (IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE)) != 0) {
        nameChanged(event.wd, name, path);
    }
    if ((event.mask & IN_MOVED_FROM) != 0) {
        startRename(event.wd, directory, name, isDirectory, event.cookie);
        return;
    }
    if ((event.mask & IN_MOVED_TO) != 0) {
        for (auto from = movedFrom_.begin(); from != movedFrom_.end(); ++from) {
            if (from->cookie == event.cookie) {
                MovedFrom taken = std::move(*from);
                movedFrom_.erase(from);
                completeRename(std::move(taken), directory, name);
                return;
            }
        }
        // Moved in from outside the watched tree: what it holds is reported
        // once it is watched, as nothing else will. A file it replaced is
        // gone, as the rename's own would be.
        const bool named = identifyFromIndex(path);
        const vider_fid replaced = index_.eraseTree(path);
        forgetWatchesWithin(path);
        if (named || !isZeroIdentifier(replaced)) {
            ChangeEvent deleted = changeIn(VIDER_ENTRY_DELETE, directory.fsId, directory.fid, directory.path, name,
                                           isDirectory);
            deleted.fid = replaced;
            append(std::move(deleted));
        }
        addCreated(directory, name, isDirectory);
        return;
    }
    if ((event.mask & IN_CREATE) != 0) {
        addCreated(directory, name, isDirectory);
        return;
    }
    if ((event.mask & IN_DELETE) != 0) {
        // The name leads nowhere now, or to a newer file: what it led to is
        // in the index.
        identifyFromIndex(path);
        ChangeEvent deleted = changeIn(VIDER_ENTRY_DELETE, directory.fsId, directory.fid, directory.path, name,
                                       isDirectory);
        deleted.fid = index_.eraseTree(path);
        // A removed directory's watch goes when its last event is read;
        // until then its path must not lead to it.
        forgetWatchesWithin(path);
        append(std::move(deleted));
        return;
    }
    std::uint32_t kind = 0;
    if ((event.mask & IN_CLOSE_WRITE) != 0) {
        kind = VIDER_ENTRY_WRITE;
    } else if ((event.mask & IN_ATTRIB) != 0) {
        kind = VIDER_ENTRY_ATTRIB;
    } else if ((event.mask & IN_ACCESS) != 0) {
        const auto self = selfRead_.find(path);
        if (isDirectory && self != selfRead_.end()) {
            return;
        }
        kind = VIDER_ENTRY_ACCESS;
    } else {
        return;
    }
    identifyLater(path, append(changeIn(kind, directory.fsId, directory.fid, directory.path, name, isDirectory)));
}

// Changes to a watched directory are reported to its parent's watch with its
// name, and to its own without: only the tree's root, whose parent has no
// watch, is reported from its own.
void InotifyCapture::translateOnRoot(const Directory& directory, std::uint32_t mask)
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
    append(std::move(change));
}

// A name in a watched directory now leads elsewhere: a look-up of it made
// before is of no use, nor a listing's entry for it.
void InotifyCapture::nameChanged(int wd, const std::string& name, const std::string& path)
{
    forgetLookUpsWithin(path);
    const auto listing = listings_.find(wd);
    if (listing != listings_.end()) {
        listing->second.changedNames.push_back(name);
    }
}

void InotifyCapture::addCreated(const Directory& directory, const std::string& name, bool isDirectory)
{
    // A new directory is watched once its look-up holds (onMarker).
    const std::uint64_t number =
        append(changeIn(VIDER_ENTRY_CREATE, directory.fsId, directory.fid, directory.path, name, isDirectory));
    identifyLater(joinPath(directory.path, name), number);
}

void InotifyCapture::startRename(int wd, const Directory& from, const std::string& name, bool isDirectory,
                                 std::uint32_t cookie)
{
    MovedFrom moved;
    moved.cookie = cookie;
    moved.wd = wd;
    moved.name = name;
    moved.isDirectory = isDirectory;
    // Relative, so never an absolute path of a file: "moving:N".
    moved.detached = "moving:" + std::to_string(++detachments_);
    const std::string oldPath = joinPath(from.path, name);
    moved.fid = index_.find(oldPath);
    const auto watched = directories_.find(isDirectory ? watchAt(oldPath) : -1);
    if (watched != directories_.end()) {
        moved.fid = watched->second.fid;
    }
    index_.moveTree(oldPath, moved.detached);
    unidentified_.moveTree(oldPath, moved.detached);
    if (isDirectory) {
        moveWatches(oldPath, moved.detached);
    }
    // The rename's place in the order, filled in once its second half, or
    // the lack of one, is known.
    moved.change = append(changeIn(VIDER_ENTRY_RENAME, from.fsId, from.fid, from.path, name, isDirectory));
    movedFrom_.push_back(std::move(moved));
}

void InotifyCapture::completeRename(MovedFrom from, const Directory& to, const std::string& name)
{
    const std::string newPath = joinPath(to.path, name);
    if (isWithin(newPath, from.detached)) {
        // Into itself, as the labels of the watches have it: one of them is
        // not where the events read put it.
        trackLost_ = true;
        emitMovedOut(std::move(from));
        return;
    }
    // Changes read for a file the move replaced: it was there until now.
    identifyFromIndex(newPath);
    forgetWatchesWithin(newPath);
    // What was read of the file, or of anything below the directory, is
    // about what now lives under the new name.
    index_.moveTree(from.detached, newPath);
    unidentified_.moveTree(from.detached, newPath);
    ChangeEvent& renamed = changeAt(from.change);
    renamed.newParent = to.fid;
    renamed.newName = name;
    renamed.newDirectoryPath = to.path;
    identifyLater(newPath, from.change);
    if (from.isDirectory) {
        moveWatches(from.detached, newPath);
    }
}

void InotifyCapture::emitMovedOut(MovedFrom from)
{
    // Where it went is not known: what was read of it is identified as the
    // deletion is.
    for (const UnidentifiedChanges::Entry& entry : unidentified_.takeTree(from.detached)) {
        changeAt(entry.change).fid = index_.find(entry.path);
    }
    forgetChangesSince(from);
    ChangeEvent& deleted = changeAt(from.change);
    deleted.kind = VIDER_ENTRY_DELETE;
    deleted.fid = index_.eraseTree(from.detached);
    if (isZeroIdentifier(deleted.fid)) {
        deleted.fid = from.fid;
    }
    if (from.isDirectory) {
        // Its watches would go on reporting from outside the tree.
        forgetWatchesWithin(from.detached);
    }
}

// What was read of a directory since it left happened outside the tree, as
// far as the journal tells (if it is found again, it is listed again): a
// change within it is not reported, and a file moved into it left the tree.
// One moved out of it stays a rename from outside, which the reader takes
// as the file coming in (over whatever it replaced); a directory is listed
// again, the reader knowing nothing of what it holds.
void InotifyCapture::forgetChangesSince(const MovedFrom& from)
{
    if (!from.isDirectory) {
        return;
    }
    for (std::uint64_t number = from.change + 1; number < firstNumber_ + batch_.size(); ++number) {
        ChangeEvent& change = changeAt(number);
        const bool fromWithin = isWithin(change.directoryPath, from.detached);
        const bool toWithin = change.kind == VIDER_ENTRY_RENAME && isWithin(change.newDirectoryPath, from.detached);
        if (change.kind != VIDER_ENTRY_RENAME || change.newDirectoryPath.empty()) {
            if (fromWithin) {
                change.kind = kDropped;
            }
        } else if (fromWithin && toWithin) {
            change.kind = kDropped;
        } else if (toWithin) {
            change.kind = VIDER_ENTRY_DELETE;
            change.newParent = vider_fid{};
            change.newName.clear();
            change.newDirectoryPath.clear();
        } else if (fromWithin && change.directory) {
            listAgain(joinPath(change.newDirectoryPath, change.newName));
        }
    }
}

// A directory whose contents the journal's reader no longer knows: watched
// and listed afresh, what it holds reported as new.
void InotifyCapture::listAgain(const std::string& path)
{
    const auto found = directories_.find(watchAt(path));
    if (found == directories_.end()) {
        return;
    }
    const int fd = found->second.fd >= 0 ? ::dup(found->second.fd) : -1;
    forgetWatchesWithin(path);
    watchFound(path, fd);
}

void InotifyCapture::emitAllMovedOut()
{
    std::vector<MovedFrom> pending;
    pending.swap(movedFrom_);
    for (MovedFrom& from : pending) {
        emitMovedOut(std::move(from));
    }
}

// Changes that cannot be placed are not lost silently: the consumer is told
// that changes were lost, and the watches and index are made again from
// the trees as they are.
void InotifyCapture::lostTrack()
{
    emitAllMovedOut();
    // The changes lost may have moved files anywhere: those read before
    // are identified as things stand, before the index is rebuilt.
    identifyAsThingsStand();
    for (auto& listing : listings_) {
        for (const ListedEntry& entry : listing.second.entries) {
            if (entry.fd >= 0) {
                ::close(entry.fd);
            }
        }
    }
    listings_.clear();
    // A marker queued before the loss may be lost with it.
    markersSeen_ = markersQueued_;
    ChangeEvent overflow;
    overflow.kind = VIDER_ENTRY_OVERFLOW;
    append(std::move(overflow));
    trackLost_ = false;
    rescan();
}

std::uint64_t InotifyCapture::append(ChangeEvent change)
{
    batch_.push_back(std::move(change));
    return firstNumber_ + batch_.size() - 1;
}

// Hands out, in order, every change before the first that waits.
void InotifyCapture::handOut(std::vector<ChangeEvent>& changes)
{
    std::uint64_t until = firstNumber_ + batch_.size();
    if (!unidentified_.empty()) {
        until = std::min<std::uint64_t>(until, unidentified_.oldest());
    }
    for (const MovedFrom& from : movedFrom_) {
        until = std::min(until, from.change);
    }
    while (firstNumber_ < until) {
        if (batch_.front().kind != kDropped) {
            changes.push_back(std::move(batch_.front()));
        }
        batch_.pop_front();
        ++firstNumber_;
    }
}

bool InotifyCapture::waiting() const
{
    return !unidentified_.empty() || !movedFrom_.empty() || !listings_.empty();
}

std::unique_ptr<CaptureSource> makeInotifyCapture(int& error)
{
    return InotifyCapture::create(error);
}

} // namespace vidersim
