// SPDX-License-Identifier: LGPL-2.1-or-later
// The watches of the inotify capture: one per directory of each watched
// tree, added as directories are found, moved with them, dropped with them.

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>

#include "FileIdentity.h"
#include "InotifyCapture.h"

namespace vidersim {

namespace {

bool pathGone(int error)
{
    return error == -ENOENT || error == -ENOTDIR;
}

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};
using DirectoryStream = std::unique_ptr<DIR, DirectoryCloser>;

} // namespace

std::uint32_t InotifyCapture::maskFor(bool access)
{
    return IN_CREATE | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF |
           IN_MOVE_SELF | IN_DONT_FOLLOW | IN_EXCL_UNLINK | (access ? IN_ACCESS : 0U);
}

InotifyCapture::Tree* InotifyCapture::findTree(std::uint64_t fsId)
{
    for (Tree& tree : trees_) {
        if (tree.fsId == fsId) {
            return &tree;
        }
    }
    return nullptr;
}

vider_fid InotifyCapture::identifyNow(const std::string& path)
{
    vider_fid fid{};
    if (identifyPath(AT_FDCWD, path.c_str(), false, fid) == 0) {
        index_.set(path, fid);
        return fid;
    }
    return index_.find(path);
}

// Watches the directory at `path` through a descriptor of it, so that the
// watch and the identifier are of the same directory even when the path
// leads elsewhere a moment later. `dirFd` is left open for the listing.
// The watch descriptor, or a negated errno.
int InotifyCapture::addWatch(const Tree& tree, const std::string& path, int& dirFd, vider_fid& fid)
{
    dirFd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) {
        return -errno;
    }
    char self[64];
    std::snprintf(self, sizeof(self), "/proc/self/fd/%d", dirFd);
    // The link to the descriptor is followed; the descriptor itself was
    // opened without following one.
    int wd = ::inotify_add_watch(fd_, self, maskFor(tree.access) & ~static_cast<std::uint32_t>(IN_DONT_FOLLOW));
    if (wd < 0 && errno == ENOENT) {
        // No /proc: by path, which is only as exact as the path is fresh.
        wd = ::inotify_add_watch(fd_, path.c_str(), maskFor(tree.access));
    }
    if (wd < 0) {
        const int error = -errno;
        ::close(dirFd);
        dirFd = -1;
        return error;
    }
    fid = vider_fid{};
    identifyDescriptor(dirFd, fid);
    return wd;
}

int InotifyCapture::watchTree(const Tree& tree, const std::string& top, NewEntries mode, std::vector<int>& added,
                              std::vector<ChangeEvent>* changes)
{
    // Depth first with an explicit stack: trees can be deeper than a
    // thread's stack would allow.
    std::vector<std::string> pending{top};
    while (!pending.empty()) {
        const std::string path = std::move(pending.back());
        pending.pop_back();
        // The watch comes before the listing, so that an entry made in
        // between is seen by one or the other (announced_ drops doubles).
        int dirFd = -1;
        vider_fid fid{};
        const int wd = addWatch(tree, path, dirFd, fid);
        if (wd < 0) {
            if (wd == -ENOSPC || wd == -ENOMEM || path == top) {
                return wd;
            }
            if (changes != nullptr && pathGone(wd)) {
                // Listed, then moved or removed: the events saying which are
                // queued, the parent being watched.
                unwatched_[path] = mode;
            }
            continue;
        }
        DirectoryStream stream(::fdopendir(dirFd));
        if (!stream) {
            ::close(dirFd);
        }
        const auto known = directories_.find(wd);
        if (known != directories_.end() && known->second.path != path) {
            vider_fid there{};
            if (identifyPath(AT_FDCWD, known->second.path.c_str(), false, there) == 0 &&
                sameIdentifier(there, known->second.fid)) {
                continue; // one directory reached twice, through a bind mount
            }
            // Its watch was placed by a path read too late, and the events
            // read since took it elsewhere: it is here.
            unconfirmed_.erase(wd);
            moveWatches(known->second.path, path);
        }
        if (known == directories_.end()) {
            Directory directory;
            directory.fsId = tree.fsId;
            directory.path = path;
            directory.fid = fid;
            directories_.emplace(wd, std::move(directory));
            added.push_back(wd);
        }
        const vider_fid parent = directories_[wd].fid;
        if (!stream) {
            continue;
        }
        if (tree.access) {
            selfRead_.insert(path);
        }
        const int listFd = ::dirfd(stream.get());
        while (const struct dirent* entry = ::readdir(stream.get())) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            struct stat st {};
            if (::fstatat(listFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != tree.dev) {
                continue; // gone, or another file system mounted here
            }
            const std::string child = joinPath(path, name);
            vider_fid childFid{};
            if (identifyPath(listFd, entry->d_name, false, childFid) == 0) {
                index_.set(child, childFid);
            }
            if (mode == NewEntries::Announce && changes != nullptr && announced_.count(child) == 0) {
                ChangeEvent created;
                created.kind = VIDER_ENTRY_CREATE;
                created.fsId = tree.fsId;
                created.fid = childFid;
                created.parent = parent;
                created.name = name;
                created.directory = S_ISDIR(st.st_mode);
                created.directoryPath = path;
                changes->push_back(std::move(created));
                announced_.insert(child);
            }
            if (S_ISDIR(st.st_mode)) {
                pending.push_back(child);
            }
        }
    }
    return 0;
}

// The watch whose directory is labelled exactly `path`, -1 when none.
int InotifyCapture::watchAt(const std::string& path) const
{
    for (const auto& entry : directories_) {
        if (entry.second.path == path) {
            return entry.first;
        }
    }
    return -1;
}

void InotifyCapture::moveUnwatched(const std::string& from, const std::string& to)
{
    std::vector<std::pair<std::string, NewEntries>> moved;
    for (auto at = unwatched_.begin(); at != unwatched_.end();) {
        if (isWithin(at->first, from)) {
            moved.emplace_back(reparent(at->first, from, to), at->second);
            at = unwatched_.erase(at);
        } else {
            ++at;
        }
    }
    for (auto& entry : moved) {
        unwatched_[std::move(entry.first)] = entry.second;
    }
}

void InotifyCapture::forgetUnwatched(const std::string& path)
{
    for (auto at = unwatched_.begin(); at != unwatched_.end();) {
        at = isWithin(at->first, path) ? unwatched_.erase(at) : std::next(at);
    }
}

void InotifyCapture::forgetAnnounced(const std::string& path)
{
    for (auto at = announced_.lower_bound(path); at != announced_.end() && at->compare(0, path.size(), path) == 0;) {
        at = isWithin(*at, path) ? announced_.erase(at) : std::next(at);
    }
}

// Watches the new directories within `within` that the events read so far
// put there. True when any was watched (and listed).
bool InotifyCapture::watchUnwatched(const std::string& within, std::vector<ChangeEvent>& changes)
{
    bool listed = false;
    std::vector<std::pair<std::string, NewEntries>> candidates;
    for (const auto& entry : unwatched_) {
        if (isWithin(entry.first, within) && !withinPendingMove(entry.first)) {
            candidates.push_back(entry);
        }
    }
    // Parents first (the order of the map), so that a directory made in a
    // new one is listed with it, and announced once.
    for (const auto& candidate : candidates) {
        const std::string& path = candidate.first;
        if (unwatched_.count(path) == 0) {
            continue; // listed with its parent
        }
        // Directories below it are listed with it; those the listing finds
        // gone are waited for again.
        forgetUnwatched(path);
        const Tree* tree = nullptr;
        for (const Tree& each : trees_) {
            if (isWithin(path, each.root)) {
                tree = &each;
            }
        }
        if (tree == nullptr) {
            continue; // its tree is no longer watched
        }
        std::vector<int> added;
        const int error = watchTree(*tree, path, candidate.second, added, &changes);
        listed = listed || error == 0;
        if (pathGone(error)) {
            unwatched_[path] = candidate.second; // moved on: later events tell where
        } else if (error != 0) {
            // Out of watches: changes below that directory will be missed.
            ChangeEvent lost;
            lost.kind = VIDER_ENTRY_OVERFLOW;
            lost.fsId = tree->fsId;
            changes.push_back(lost);
        }
    }
    return listed;
}

// True when every watch moved by a rename without confirmation is on the
// directory its path now leads to; those confirmed are no longer checked.
bool InotifyCapture::watchesWhereTheyAre()
{
    for (auto at = unconfirmed_.begin(); at != unconfirmed_.end();) {
        const auto found = directories_.find(*at);
        if (found == directories_.end()) {
            at = unconfirmed_.erase(at);
            continue;
        }
        vider_fid there{};
        if (!withinPendingMove(found->second.path) &&
            identifyPath(AT_FDCWD, found->second.path.c_str(), false, there) == 0 &&
            sameIdentifier(there, found->second.fid)) {
            at = unconfirmed_.erase(at);
        } else {
            ++at;
        }
    }
    return unconfirmed_.empty();
}

void InotifyCapture::forgetWatchesWithin(const std::string& path)
{
    for (auto at = directories_.begin(); at != directories_.end();) {
        if (isWithin(at->second.path, path)) {
            ::inotify_rm_watch(fd_, at->first);
            at = directories_.erase(at);
        } else {
            ++at;
        }
    }
}

void InotifyCapture::moveWatches(const std::string& from, const std::string& to)
{
    for (auto& entry : directories_) {
        if (isWithin(entry.second.path, from)) {
            entry.second.path = reparent(entry.second.path, from, to);
        }
    }
}

// After an overflow the lost events may have made, moved or removed
// directories: watches whose path now leads elsewhere are dropped, and the
// trees are walked again for directories without one.
void InotifyCapture::rescan()
{
    for (auto at = directories_.begin(); at != directories_.end();) {
        vider_fid now{};
        const bool stillThere = findTree(at->second.fsId) != nullptr &&
                                identifyPath(AT_FDCWD, at->second.path.c_str(), false, now) == 0 &&
                                sameIdentifier(now, at->second.fid);
        if (stillThere) {
            ++at;
        } else {
            ::inotify_rm_watch(fd_, at->first);
            at = directories_.erase(at);
        }
    }
    for (const Tree& tree : trees_) {
        index_.eraseTree(tree.root);
        std::vector<int> added;
        watchTree(tree, tree.root, NewEntries::Silent, added, nullptr);
    }
}

int InotifyCapture::watch(std::uint64_t fsId, const std::string& path, bool access)
{
    if (findTree(fsId) != nullptr) {
        return setAccess(fsId, access);
    }
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return -errno;
    }
    Tree tree;
    tree.fsId = fsId;
    tree.root = resolved;
    tree.access = access;
    std::free(resolved);
    struct stat st {};
    if (::stat(tree.root.c_str(), &st) != 0) {
        return -errno;
    }
    if (!S_ISDIR(st.st_mode)) {
        // A file is watched through the directory that holds it.
        const std::string::size_type slash = tree.root.find_last_of('/');
        tree.root = slash == 0 ? std::string("/") : tree.root.substr(0, slash);
        if (::stat(tree.root.c_str(), &st) != 0) {
            return -errno;
        }
    }
    tree.dev = st.st_dev;
    trees_.push_back(tree);
    std::vector<int> added;
    const int error = watchTree(tree, tree.root, NewEntries::Silent, added, nullptr);
    if (error != 0) {
        for (const int wd : added) {
            ::inotify_rm_watch(fd_, wd);
            directories_.erase(wd);
        }
        index_.eraseTree(tree.root);
        trees_.pop_back();
        return error;
    }
    return 0;
}

void InotifyCapture::unwatch(std::uint64_t fsId)
{
    for (auto tree = trees_.begin(); tree != trees_.end(); ++tree) {
        if (tree->fsId != fsId) {
            continue;
        }
        // The bookkeeping stays until each watch's IN_IGNORED is read, so
        // that changes queued before this are still translated.
        for (const auto& entry : directories_) {
            if (entry.second.fsId == fsId) {
                ::inotify_rm_watch(fd_, entry.first);
            }
        }
        index_.eraseTree(tree->root);
        trees_.erase(tree);
        return;
    }
}

int InotifyCapture::setAccess(std::uint64_t fsId, bool access)
{
    Tree* tree = findTree(fsId);
    if (tree == nullptr) {
        return -ENOENT;
    }
    tree->access = access;
    // inotify changes a watch's mask only through its path, which may lead
    // to another directory by now: a watch made that way is taken back.
    for (const auto& entry : directories_) {
        if (entry.second.fsId != fsId) {
            continue;
        }
        const int wd = ::inotify_add_watch(fd_, entry.second.path.c_str(), maskFor(access));
        if (wd >= 0 && directories_.find(wd) == directories_.end()) {
            ::inotify_rm_watch(fd_, wd);
        }
    }
    return 0;
}

} // namespace vidersim
