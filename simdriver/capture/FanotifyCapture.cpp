// SPDX-License-Identifier: LGPL-2.1-or-later
// Whole-file-system capture through fanotify, with file identifiers and
// names reported by the kernel: every change on a marked file system,
// whoever makes it and wherever on it, each naming the changed file by the
// same handle name_to_handle_at() gives.

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/fanotify.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "CaptureSource.h"
#include "DirectoryPathCache.h"
#include "FanotifyMarker.h"
#include "FanotifyRecords.h"
#include "FileIdentity.h"
#include "PathIndex.h"
#include "ReadQueue.h"
#include "RenamedPlaces.h"
#include "UniqueFd.h"

namespace vidersim {

namespace {

constexpr std::uint64_t kChangeMask =
    FAN_CREATE | FAN_DELETE | FAN_RENAME | FAN_CLOSE_WRITE | FAN_ATTRIB | FAN_ONDIR;

// Enough for hundreds of events per read; more reads follow while any wait.
constexpr std::size_t kReadBufferBytes = 64 * 1024;
// A busy file system can queue changes as fast as they are read: one call
// takes at most this many buffers and leaves the rest for the next call,
// the descriptor staying readable.
constexpr int kMaxReadsPerCall = 64;
constexpr std::size_t kCachedDirectories = 256;
// Rounds of checking a call's renames against the tree, each reading up to a
// marker: changes made as fast as they are read keep some of them
// unsettled, and the next call checks its own.
constexpr int kRenameChecks = 4;
// Changes a delete can be merged with: their event was still queued when
// the file's name was removed.
constexpr std::uint64_t kMergedBeforeDelete = FAN_CREATE | FAN_ACCESS | FAN_CLOSE_WRITE | FAN_ATTRIB;

// One change kind per bit of a merged event. The kernel merges queued
// events on the same name and file into one mask and the order between
// them is lost; this is the order in which they happen to a file's life.
struct KindOfBit {
    std::uint64_t bit;
    std::uint32_t kind;
};
constexpr KindOfBit kKindsInOrder[] = {
    {FAN_CREATE, VIDER_ENTRY_CREATE}, {FAN_ACCESS, VIDER_ENTRY_ACCESS}, {FAN_CLOSE_WRITE, VIDER_ENTRY_WRITE},
    {FAN_ATTRIB, VIDER_ENTRY_ATTRIB}, {FAN_DELETE, VIDER_ENTRY_DELETE},
};

// A descriptor on the watched file system, for the marks and for
// open_by_handle_at(), which refuses O_PATH descriptors: the directory
// itself, a regular file read-only, else the directory holding it.
int openOnFileSystem(const std::string& path, int& error)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = -errno;
        return -1;
    }
    int fd = -1;
    if (S_ISDIR(st.st_mode)) {
        fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else if (S_ISREG(st.st_mode)) {
        fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    } else {
        // Opening a device or a fifo could block or act on it.
        const std::string::size_type slash = path.find_last_of('/');
        const std::string parent =
            slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : path.substr(0, slash));
        fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat parentSt {};
        if (fd >= 0 && (::fstat(fd, &parentSt) != 0 || parentSt.st_dev != st.st_dev)) {
            ::close(fd);
            error = -EINVAL;
            return -1;
        }
    }
    if (fd < 0) {
        error = -errno;
    }
    return fd;
}

bool mayMarkFileSystems()
{
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    return (data[CAP_TO_INDEX(CAP_SYS_ADMIN)].effective & CAP_TO_MASK(CAP_SYS_ADMIN)) != 0;
}

class FanotifyCapture final : public CaptureSource {
public:
    explicit FanotifyCapture(int fd) : fd_(fd), buffer_(kReadBufferBytes / sizeof(std::uint64_t)) {}

    ~FanotifyCapture() override
    {
        for (const Watched& watched : watched_) {
            ::close(watched.fd);
        }
        ::close(fd_);
    }

    FanotifyCapture(const FanotifyCapture&) = delete;
    FanotifyCapture& operator=(const FanotifyCapture&) = delete;

    const char* mechanism() const override { return "fanotify"; }
    int descriptor() const override { return fd_; }

    int watch(std::uint64_t fsId, const std::string& path, bool access) override
    {
        struct statfs sfs {};
        if (::statfs(path.c_str(), &sfs) != 0) {
            return -errno;
        }
        std::int32_t fsid[2];
        static_assert(sizeof(fsid) == sizeof(sfs.f_fsid), "statfs and fanotify name file systems alike");
        std::memcpy(fsid, &sfs.f_fsid, sizeof(fsid));
        // Events name their file system by this identifier only: two file
        // systems sharing one could not be told apart.
        for (const Watched& other : watched_) {
            if (other.fsId != fsId && other.fsid[0] == fsid[0] && other.fsid[1] == fsid[1]) {
                return -EXDEV;
            }
        }
        int error = 0;
        const int fd = openOnFileSystem(path, error);
        if (fd < 0) {
            return error;
        }
        const std::uint64_t mask = kChangeMask | (access ? FAN_ACCESS : 0);
        if (::fanotify_mark(fd_, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, mask, fd, nullptr) != 0) {
            error = -errno;
            ::close(fd);
            return error;
        }
        if (!access) {
            // Marks add up: a file system watched before with reads keeps
            // them unless they are taken off.
            ::fanotify_mark(fd_, FAN_MARK_REMOVE | FAN_MARK_FILESYSTEM, FAN_ACCESS, fd, nullptr);
        }
        Watched* existing = find(fsId);
        if (existing != nullptr) {
            ::close(existing->fd);
            existing->fd = fd;
            std::memcpy(existing->fsid, fsid, sizeof(fsid));
        } else {
            watched_.push_back(Watched{fsId, {fsid[0], fsid[1]}, fd});
        }
        return 0;
    }

    void unwatch(std::uint64_t fsId) override
    {
        for (auto at = watched_.begin(); at != watched_.end(); ++at) {
            if (at->fsId == fsId) {
                ::fanotify_mark(fd_, FAN_MARK_REMOVE | FAN_MARK_FILESYSTEM, kChangeMask | FAN_ACCESS, at->fd,
                                nullptr);
                ::close(at->fd);
                watched_.erase(at);
                paths_.clear();
                return;
            }
        }
    }

    int setAccess(std::uint64_t fsId, bool access) override
    {
        const Watched* watched = find(fsId);
        if (watched == nullptr) {
            return -ENOENT;
        }
        const unsigned int flags = (access ? FAN_MARK_ADD : FAN_MARK_REMOVE) | FAN_MARK_FILESYSTEM;
        if (::fanotify_mark(fd_, flags, FAN_ACCESS, watched->fd, nullptr) != 0) {
            return -errno;
        }
        return 0;
    }

    void read(std::vector<ChangeEvent>& changes) override
    {
        mergedDeletes_.clear();
        const std::size_t start = changes.size();
        for (int round = 0; round < kMaxReadsPerCall; ++round) {
            if (!readOnce(changes)) {
                break; // nothing more queued
            }
        }
        placeMergedDeletes(changes);
        followPlaces(changes, start);
        restoreMergedRenames(changes, start);
    }

    // Where the queue can be marked: without, merged renames go unnoticed.
    void openMarker() { hasMarker_ = marker_.open(fd_); }

private:
    struct Watched {
        std::uint64_t fsId;
        std::int32_t fsid[2];
        int fd;
    };

    Watched* find(std::uint64_t fsId)
    {
        for (Watched& watched : watched_) {
            if (watched.fsId == fsId) {
                return &watched;
            }
        }
        return nullptr;
    }

    const Watched* findByFsid(const std::int32_t fsid[2]) const
    {
        for (const Watched& watched : watched_) {
            if (watched.fsid[0] == fsid[0] && watched.fsid[1] == fsid[1]) {
                return &watched;
            }
        }
        return nullptr;
    }

    // False when nothing was read.
    bool readOnce(std::vector<ChangeEvent>& changes)
    {
        const ssize_t got = readQueue(fd_, buffer_);
        if (got <= 0) {
            return false;
        }
        parseBuffer(reinterpret_cast<const unsigned char*>(buffer_.data()), static_cast<std::size_t>(got), changes);
        return true;
    }

    void followPlaces(std::vector<ChangeEvent>& changes, std::size_t from)
    {
        replayed_.follow(changes, from, [this](const ChangeEvent& change) { return hasOneName(change); });
    }

    // A directory, or a file with one link (or gone): not one changed under
    // any of several names.
    bool hasOneName(const ChangeEvent& change)
    {
        const Watched* watched = find(change.fsId);
        HandleBuffer buffer;
        if (change.directory || watched == nullptr || !handleOfIdentifier(change.fid, buffer)) {
            return true;
        }
        const UniqueFd file(::open_by_handle_at(watched->fd, buffer.handle(), O_PATH | O_CLOEXEC));
        struct stat st {};
        return !file || ::fstat(file.get(), &st) != 0 || st.st_nlink <= 1;
    }

    // Queues a marker and reads up to it. False when it was not reached.
    bool readToMarker(std::vector<ChangeEvent>& changes)
    {
        markerSeen_ = false;
        if (!marker_.queue()) {
            return false;
        }
        for (int round = 0; round < kMaxReadsPerCall && !markerSeen_; ++round) {
            readOnce(changes);
        }
        placeMergedDeletes(changes);
        return markerSeen_;
    }

    // A file the call's changes renamed that is not where they put it, and
    // that no change read up to a marker queued since moved: the kernel
    // merged a rename of it away. That rename happened after the file's last
    // change read, and before anything else took the name it left; it is
    // reported there.
    void restoreMergedRenames(std::vector<ChangeEvent>& changes, std::size_t start)
    {
        struct Misplaced {
            RenamedPlace renamed;
            bool found = false;
            vider_fid parent{};
            std::string name;
            std::string parentPath;
        };
        for (int round = 0; hasMarker_ && round < kRenameChecks; ++round) {
            std::vector<Misplaced> misplaced;
            for (const vider_fid& fid : renamedIn(changes, start)) {
                const RenamedPlace* place = replayed_.find(fid);
                const Watched* watched = place != nullptr ? find(place->fsId) : nullptr;
                if (watched == nullptr || isWhereRenamed(watched->fd, *place)) {
                    continue;
                }
                RenamedPlace renamed = *place;
                Misplaced file;
                file.found = whereNow(watched->fd, renamed.fid, file.parent, file.name, file.parentPath);
                // A rename under way there queues its events before the marker.
                settleDirectory(watched->fd, renamed.parent);
                if (file.found) {
                    settleDirectory(watched->fd, file.parent);
                }
                file.renamed = std::move(renamed);
                misplaced.push_back(std::move(file));
            }
            const std::size_t before = changes.size();
            if (misplaced.empty() || !readToMarker(changes)) {
                followPlaces(changes, before);
                return;
            }
            followPlaces(changes, before);
            for (const Misplaced& file : misplaced) {
                const auto since = changes.begin() + static_cast<std::ptrdiff_t>(before);
                const bool movedSince = std::any_of(since, changes.end(), [&](const ChangeEvent& change) {
                    return sameIdentifier(change.fid, file.renamed.fid);
                });
                if (!file.found || movedSince) {
                    continue; // gone, or what was read since tells
                }
                ChangeEvent rename = renameFrom(file.renamed, file.parent, file.name, file.parentPath);
                changes.insert(changes.begin() + static_cast<std::ptrdiff_t>(mergedRenamePlace(changes, start, file.renamed)),
                               std::move(rename));
                RenamedPlace now = file.renamed;
                now.parent = file.parent;
                now.name = file.name;
                now.directoryPath = file.parentPath;
                replayed_.moved(now);
                if (file.renamed.directory) {
                    paths_.clear(); // every path below it changed
                }
            }
        }
    }

    // Where in `changes` a rename of `renamed.fid` away from where they put
    // it goes: after its last change, before the first that puts another
    // file at the name it left.
    static std::size_t mergedRenamePlace(const std::vector<ChangeEvent>& changes, std::size_t start,
                                         const RenamedPlace& renamed)
    {
        std::size_t last = start;
        for (std::size_t i = start; i < changes.size(); ++i) {
            if (sameIdentifier(changes[i].fid, renamed.fid)) {
                last = i;
            }
        }
        for (std::size_t i = last + 1; i < changes.size(); ++i) {
            const ChangeEvent& change = changes[i];
            const bool created = change.kind == VIDER_ENTRY_CREATE && sameIdentifier(change.parent, renamed.parent) &&
                                 change.name == renamed.name;
            const bool movedThere = change.kind == VIDER_ENTRY_RENAME &&
                                    sameIdentifier(change.newParent, renamed.parent) && change.newName == renamed.name;
            if (created || movedThere) {
                return i;
            }
        }
        return changes.size();
    }

    // The kernel hands out whole events only; a read ends on an event's end.
    void parseBuffer(const unsigned char* bytes, std::size_t length, std::vector<ChangeEvent>& changes)
    {
        std::size_t offset = 0;
        while (length - offset >= FAN_EVENT_METADATA_LEN) {
            fanotify_event_metadata metadata{};
            std::memcpy(&metadata, bytes + offset, sizeof(metadata));
            if (metadata.event_len < metadata.metadata_len || metadata.metadata_len < FAN_EVENT_METADATA_LEN ||
                metadata.event_len > length - offset) {
                return;
            }
            // Only set without identifier reporting, but a descriptor left
            // open here would never be closed.
            if (metadata.fd >= 0) {
                ::close(metadata.fd);
            }
            if (metadata.vers == FANOTIFY_METADATA_VERSION) {
                translate(metadata.mask, bytes + offset + metadata.metadata_len,
                          metadata.event_len - metadata.metadata_len, changes);
            }
            offset += metadata.event_len;
        }
    }

    void translate(std::uint64_t mask, const unsigned char* records, std::size_t length,
                   std::vector<ChangeEvent>& changes)
    {
        if ((mask & FAN_Q_OVERFLOW) != 0) {
            ChangeEvent overflow;
            overflow.kind = VIDER_ENTRY_OVERFLOW;
            changes.push_back(overflow);
            // Renames may have been lost with the rest.
            paths_.clear();
            replayed_.clear();
            return;
        }
        FanotifyInfo info;
        if (!parseFanotifyInfo(records, length, info) || !info.hasFsid) {
            return;
        }
        if (marker_.matches(info)) {
            markerSeen_ = true;
            return;
        }
        const Watched* watched = findByFsid(info.fsid);
        if (watched == nullptr) {
            return; // queued before its file system was unwatched
        }
        if (!info.directory.present) {
            // Only a file's own identifier: a change of its link count, which
            // the kernel reports with no name (an unlink, besides its
            // DELETE; a new hard link, besides its CREATE). The named event
            // says it, as inotify does; alone it would name no file.
            return;
        }
        const std::uint64_t dev = watched->fsId;
        ChangeEvent base;
        base.fsId = dev;
        base.directory = (mask & FAN_ONDIR) != 0;
        if (info.name.empty() || info.name == ".") {
            // An event on a directory that has no parent on this file system
            // (its root): the record names the directory itself.
            base.fid = info.object.present ? info.object.identifier(dev) : info.directory.identifier(dev);
        } else {
            base.fid = info.object.identifier(dev);
            base.parent = info.directory.identifier(dev);
            base.name = info.name;
            base.directoryPath = directoryPath(*watched, info.directory);
        }

        if ((mask & FAN_RENAME) != 0) {
            ChangeEvent rename = base;
            rename.kind = VIDER_ENTRY_RENAME;
            rename.newParent = info.newDirectory.identifier(dev);
            rename.newName = info.newName;
            rename.newDirectoryPath = directoryPath(*watched, info.newDirectory);
            changes.push_back(std::move(rename));
            if (base.directory) {
                // Every directory below the renamed one has a new path.
                if (base.directoryPath.empty()) {
                    paths_.clear();
                } else {
                    paths_.forgetWithin(joinPath(base.directoryPath, base.name));
                }
            }
            return;
        }
        for (const KindOfBit& kind : kKindsInOrder) {
            if ((mask & kind.bit) != 0) {
                ChangeEvent change = base;
                change.kind = kind.kind;
                changes.push_back(std::move(change));
            }
        }
        if ((mask & FAN_DELETE) != 0 && (mask & kMergedBeforeDelete) != 0 && !isZeroIdentifier(base.fid)) {
            mergedDeletes_.push_back(changes.size() - 1);
        }
        if ((mask & FAN_DELETE) != 0 && base.directory && info.object.present) {
            paths_.forget(cacheKey(dev, info.object));
        }
    }

    // A delete the kernel merged into an event queued earlier for the same
    // file and name stands where that event stood, before the changes the
    // file had in between (renames away and back to the name, writes), and,
    // for a directory, before the changes made in it: a consumer replaying
    // them would bring back a file that is gone, or lose what was made in
    // the directory. Nothing of that file, and nothing in it, can follow its
    // deletion, so the delete goes after the last of those read in this
    // call. Processed from the last, so that a move leaves the places of
    // those before it as they were.
    void placeMergedDeletes(std::vector<ChangeEvent>& changes)
    {
        for (auto at = mergedDeletes_.rbegin(); at != mergedDeletes_.rend(); ++at) {
            const std::size_t deleted = *at;
            const vider_fid fid = changes[deleted].fid;
            const bool directory = changes[deleted].directory;
            std::size_t last = deleted;
            for (std::size_t i = deleted + 1; i < changes.size(); ++i) {
                const ChangeEvent& change = changes[i];
                const bool within = directory && (sameIdentifier(change.parent, fid) ||
                                                  (change.kind == VIDER_ENTRY_RENAME && sameIdentifier(change.newParent, fid)));
                if (sameIdentifier(change.fid, fid) || within) {
                    last = i;
                }
            }
            if (last != deleted) {
                const auto first = changes.begin() + static_cast<std::ptrdiff_t>(deleted);
                std::rotate(first, first + 1, changes.begin() + static_cast<std::ptrdiff_t>(last) + 1);
            }
        }
        mergedDeletes_.clear();
    }

    static std::string cacheKey(std::uint64_t dev, const ReportedHandle& handle)
    {
        std::string key(reinterpret_cast<const char*>(&dev), sizeof(dev));
        key += handle.key();
        return key;
    }

    // The directory's path now (the change may be older), "" when it is gone
    // or cannot be reached from the watched mount.
    std::string directoryPath(const Watched& watched, const ReportedHandle& handle)
    {
        if (!handle.present) {
            return std::string();
        }
        const std::string key = cacheKey(watched.fsId, handle);
        if (const std::string* known = paths_.find(key)) {
            return *known;
        }
        struct {
            alignas(struct file_handle) unsigned char bytes[sizeof(struct file_handle) + ReportedHandle::kMaxBytes];
        } buffer{};
        struct file_handle* kernelHandle = reinterpret_cast<struct file_handle*>(buffer.bytes);
        kernelHandle->handle_bytes = handle.bytes;
        kernelHandle->handle_type = handle.type;
        std::memcpy(kernelHandle->f_handle, handle.data, handle.bytes);
        const int fd = ::open_by_handle_at(watched.fd, kernelHandle, O_PATH | O_CLOEXEC);
        if (fd < 0) {
            return std::string();
        }
        char link[64];
        std::snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t got = ::readlink(link, target.data(), target.size());
        ::close(fd);
        if (got <= 0 || static_cast<std::size_t>(got) >= target.size() || target[0] != '/') {
            return std::string();
        }
        std::string path(target.data(), static_cast<std::size_t>(got));
        static const std::string deleted = " (deleted)";
        if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
            return std::string();
        }
        paths_.remember(key, path);
        return path;
    }

    int fd_;
    std::vector<std::uint64_t> buffer_;
    std::vector<Watched> watched_;
    DirectoryPathCache paths_{kCachedDirectories};
    // Places in the caller's vector of deletes merged into earlier events,
    // in the order read, for the call in progress.
    std::vector<std::size_t> mergedDeletes_;
    FanotifyMarker marker_;
    bool hasMarker_ = false;
    // Where the changes handed out left the files they named.
    ReplayedPlaces replayed_;
    bool markerSeen_ = false;
};

} // namespace

std::unique_ptr<CaptureSource> makeFanotifyCapture(int& error)
{
    error = 0;
    // Since Linux 5.13 any user may make a group that reports identifiers,
    // but only CAP_SYS_ADMIN may mark a whole file system: without it every
    // watch would fail, so the source is refused here, where the caller
    // can still choose inotify.
    if (!mayMarkFileSystems()) {
        error = -EPERM;
        return nullptr;
    }
    const int fd = ::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_DFID_NAME |
                                       FAN_REPORT_FID | FAN_REPORT_TARGET_FID,
                                   O_RDONLY | O_LARGEFILE | O_CLOEXEC);
    if (fd < 0) {
        error = -errno;
        return nullptr;
    }
    try {
        auto capture = std::make_unique<FanotifyCapture>(fd);
        capture->openMarker();
        return capture;
    } catch (const std::bad_alloc&) {
        ::close(fd);
        error = -ENOMEM;
        return nullptr;
    }
}

} // namespace vidersim
