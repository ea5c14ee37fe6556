// SPDX-License-Identifier: LGPL-2.1-or-later
// The watches of the inotify capture: one per directory of each watched
// tree, each with a descriptor of its directory, added as directories are
// found, relabelled as they move, dropped with them.

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "FileIdentity.h"
#include "InotifyCapture.h"

namespace vidersim {

namespace {

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};
using DirectoryStream = std::unique_ptr<DIR, DirectoryCloser>;

// Out of descriptors: the directory is then reached by its path, which is
// only as exact as the events read are recent.
bool outOfDescriptors(int error)
{
    return error == EMFILE || error == ENFILE;
}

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

const InotifyCapture::Tree* InotifyCapture::treeOf(const std::string& path) const
{
    const Tree* found = nullptr;
    for (const Tree& tree : trees_) {
        if (isWithin(path, tree.root) && (found == nullptr || tree.root.size() > found->root.size())) {
            found = &tree;
        }
    }
    return found;
}

// Watches the directory `dirFd` is open on (by `path` only where it is not
// open), so that the watch and the identifier are of the same directory even
// when the path leads elsewhere by now. 0, or a negated errno.
int InotifyCapture::addWatch(const Tree& tree, int dirFd, const std::string& path, int& wd)
{
    if (dirFd >= 0) {
        char self[64];
        std::snprintf(self, sizeof(self), "/proc/self/fd/%d", dirFd);
        // The link to the descriptor is followed; the descriptor itself was
        // opened without following one.
        wd = ::inotify_add_watch(fd_, self, maskFor(tree.access) & ~static_cast<std::uint32_t>(IN_DONT_FOLLOW));
        if (wd >= 0 || errno != ENOENT) {
            return wd >= 0 ? 0 : -errno;
        }
        // No /proc: by path.
    }
    wd = ::inotify_add_watch(fd_, path.c_str(), maskFor(tree.access));
    return wd >= 0 ? 0 : -errno;
}

// A directory's descriptor open for reading, in place of `fd` (O_PATH),
// where the directory may be read: its readers wait for changes under way.
int InotifyCapture::openForReading(int fd)
{
    if (fd < 0) {
        return fd;
    }
    const int reading = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (reading < 0) {
        return fd;
    }
    ::close(fd);
    return reading;
}

// Descriptors of watched directories are kept while they take at most half
// of the process's limit: the rest is the daemon's clients'. Beyond it a
// directory is reached by its path, which is only as exact as the events
// read are recent.
bool InotifyCapture::mayKeepDescriptor(std::size_t more) const
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return true;
    }
    return heldDescriptors_ + more < limit.rlim_cur / 2;
}

// The directory of the new watch `wd`, at `path` in `tree`, `fd` (taken
// over) open on it, -1 when it is reached by its path.
void InotifyCapture::addDirectory(int wd, const Tree& tree, const std::string& path, int fd)
{
    Directory directory;
    directory.fsId = tree.fsId;
    directory.path = path;
    directory.fd = openForReading(fd);
    if (directory.fd >= 0) {
        identifyDescriptor(directory.fd, directory.fid);
    } else {
        identifyPath(AT_FDCWD, path.c_str(), false, directory.fid);
    }
    if (directory.fd >= 0 && !mayKeepDescriptor()) {
        ::close(directory.fd);
        directory.fd = -1;
    }
    heldDescriptors_ += directory.fd >= 0 ? 1 : 0;
    watchByPath_[directory.path] = wd;
    directories_[wd] = std::move(directory);
}

void InotifyCapture::dropDirectory(int wd)
{
    const auto found = directories_.find(wd);
    if (found == directories_.end()) {
        return;
    }
    const auto labelled = watchByPath_.find(found->second.path);
    if (labelled != watchByPath_.end() && labelled->second == wd) {
        watchByPath_.erase(labelled);
    }
    if (found->second.fd >= 0) {
        ::close(found->second.fd);
        --heldDescriptors_;
    }
    directories_.erase(found);
    const auto listing = listings_.find(wd);
    if (listing != listings_.end()) {
        for (const ListedEntry& entry : listing->second.entries) {
            if (entry.fd >= 0) {
                ::close(entry.fd);
            }
        }
        listings_.erase(listing);
    }
}

// The watch whose directory is labelled exactly `path`, -1 when none.
int InotifyCapture::watchAt(const std::string& path) const
{
    const auto found = watchByPath_.find(path);
    return found == watchByPath_.end() ? -1 : found->second;
}

// Lists the directory of watch `wd`: each entry's identifier, and a
// descriptor of each directory, taken through the listing's own descriptor
// so that they are of the entries listed. 0, or a negated errno.
int InotifyCapture::listDirectory(int wd, std::vector<ListedEntry>& entries)
{
    const auto found = directories_.find(wd);
    if (found == directories_.end()) {
        return -ENOENT;
    }
    const Directory& directory = found->second;
    const Tree* tree = findTree(directory.fsId);
    const int listFd = directory.fd >= 0 ? ::openat(directory.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                         : ::open(directory.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (listFd < 0) {
        return -errno;
    }
    DirectoryStream stream(::fdopendir(listFd));
    if (!stream) {
        const int error = -errno;
        ::close(listFd);
        return error;
    }
    if (tree != nullptr && tree->access) {
        // Reading it queues access events of this source's own.
        selfRead_[directory.path] = markersQueued_ + 1;
    }
    std::size_t kept = 0; // descriptors of the directories listed
    while (const struct dirent* found = ::readdir(stream.get())) {
        const std::string name = found->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        ListedEntry entry;
        entry.name = name;
        struct stat st {};
        int fd = ::openat(listFd, found->d_name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && !outOfDescriptors(errno)) {
            continue; // gone since
        }
        const bool statted = fd >= 0 ? ::fstat(fd, &st) == 0
                                     : ::fstatat(listFd, found->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (!statted || (tree != nullptr && st.st_dev != tree->dev)) {
            if (fd >= 0) {
                ::close(fd); // gone, or another file system mounted here
            }
            continue;
        }
        const int error = fd >= 0 ? identifyDescriptor(fd, entry.fid) : identifyPath(listFd, found->d_name, false, entry.fid);
        entry.isDirectory = S_ISDIR(st.st_mode);
        if (entry.isDirectory && error == 0 && mayKeepDescriptor(++kept)) {
            entry.fd = fd;
        } else if (fd >= 0) {
            ::close(fd);
        }
        if (error == 0 || entry.isDirectory) {
            entries.push_back(std::move(entry));
        }
    }
    return 0;
}

// A directory found at `path` (its descriptor `fd`, taken over; -1 to open
// it by path) that may not be watched yet: watched and listed, the listing
// kept until the next marker shows which of its entries held, and then
// reported as made there.
void InotifyCapture::watchFound(const std::string& path, int fd)
{
    const Tree* tree = treeOf(path);
    if (fd < 0) {
        fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && !outOfDescriptors(errno)) {
            return;
        }
    }
    if (tree == nullptr) {
        if (fd >= 0) {
            ::close(fd);
        }
        return;
    }
    int wd = -1;
    const int error = addWatch(*tree, fd, path, wd);
    if (error != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        if (error == -ENOSPC || error == -ENOMEM) {
            // Out of watches: changes below that directory will be missed.
            ChangeEvent lost;
            lost.kind = VIDER_ENTRY_OVERFLOW;
            lost.fsId = tree->fsId;
            append(std::move(lost));
        }
        return;
    }
    const auto known = directories_.find(wd);
    if (known != directories_.end()) {
        if (fd >= 0) {
            ::close(fd);
        }
        if (known->second.path != path) {
            // The events read put it here since its watch was labelled.
            moveWatches(known->second.path, path);
        }
        return;
    }
    addDirectory(wd, *tree, path, fd);
    Listing listing;
    listDirectory(wd, listing.entries);
    listings_[wd] = std::move(listing);
}

// Watches every directory of `top` and indexes what they hold, reporting
// nothing: the tree as found when the capture starts or starts again.
int InotifyCapture::watchTree(const Tree& tree, const std::string& top)
{
    // Depth first with an explicit stack: trees can be deeper than a
    // thread's stack would allow.
    std::vector<std::pair<std::string, int>> pending;
    pending.emplace_back(top, ::open(top.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (pending.back().second < 0 && !outOfDescriptors(errno)) {
        return -errno;
    }
    int result = 0;
    while (!pending.empty()) {
        auto [path, fd] = std::move(pending.back());
        pending.pop_back();
        int wd = -1;
        const int error = result != 0 ? result : addWatch(tree, fd, path, wd);
        if (error != 0) {
            if (fd >= 0) {
                ::close(fd);
            }
            if (error == -ENOSPC || error == -ENOMEM || path == top) {
                result = error; // the descriptors still stacked are closed
            }
            continue;
        }
        if (directories_.count(wd) != 0) {
            if (fd >= 0) {
                ::close(fd); // one directory reached twice, through a bind mount
            }
            continue;
        }
        addDirectory(wd, tree, path, fd);
        std::vector<ListedEntry> entries;
        listDirectory(wd, entries);
        for (ListedEntry& entry : entries) {
            const std::string child = joinPath(path, entry.name);
            index_.set(child, entry.fid);
            if (entry.isDirectory) {
                pending.emplace_back(child, entry.fd);
            }
        }
    }
    return result;
}

void InotifyCapture::forgetWatchesWithin(const std::string& path)
{
    std::vector<int> doomed;
    for (const auto& entry : directories_) {
        if (isWithin(entry.second.path, path)) {
            doomed.push_back(entry.first);
        }
    }
    for (const int wd : doomed) {
        ::inotify_rm_watch(fd_, wd);
        dropDirectory(wd);
    }
}

void InotifyCapture::moveWatches(const std::string& from, const std::string& to)
{
    std::vector<std::pair<std::string, int>> moved;
    for (auto at = watchByPath_.lower_bound(from);
         at != watchByPath_.end() && at->first.compare(0, from.size(), from) == 0;) {
        if (isWithin(at->first, from)) {
            moved.emplace_back(reparent(at->first, from, to), at->second);
            at = watchByPath_.erase(at);
        } else {
            ++at;
        }
    }
    for (auto& entry : moved) {
        directories_[entry.second].path = entry.first;
        watchByPath_[std::move(entry.first)] = entry.second;
    }
}

// After an overflow the lost events may have made, moved or removed
// directories: watches whose path now leads elsewhere are dropped, and the
// trees are walked again for directories without one.
void InotifyCapture::rescan()
{
    std::vector<int> doomed;
    for (const auto& entry : directories_) {
        vider_fid now{};
        const bool stillThere = findTree(entry.second.fsId) != nullptr &&
                                identifyPath(AT_FDCWD, entry.second.path.c_str(), false, now) == 0 &&
                                sameIdentifier(now, entry.second.fid);
        if (!stillThere) {
            doomed.push_back(entry.first);
        }
    }
    for (const int wd : doomed) {
        ::inotify_rm_watch(fd_, wd);
        dropDirectory(wd);
    }
    for (const Tree& tree : trees_) {
        index_.eraseTree(tree.root);
        watchTree(tree, tree.root);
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
    const std::unordered_map<int, Directory> before = directories_;
    const int error = watchTree(trees_.back(), tree.root);
    if (error != 0) {
        std::vector<int> added;
        for (const auto& entry : directories_) {
            if (before.count(entry.first) == 0) {
                added.push_back(entry.first);
            }
        }
        for (const int wd : added) {
            ::inotify_rm_watch(fd_, wd);
            dropDirectory(wd);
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
        // that changes queued before this are still translated; nothing is
        // looked up in those directories any more.
        for (auto& entry : directories_) {
            if (entry.second.fsId == fsId) {
                ::inotify_rm_watch(fd_, entry.first);
                if (entry.second.fd >= 0) {
                    ::close(entry.second.fd);
                    entry.second.fd = -1;
                    --heldDescriptors_;
                }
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
    // A watch's mask is changed by adding it again, through the directory's
    // descriptor; one that lands on a directory not watched yet (reached by
    // a stale path) is taken back.
    for (const auto& entry : directories_) {
        if (entry.second.fsId != fsId) {
            continue;
        }
        int wd = -1;
        if (addWatch(*tree, entry.second.fd, entry.second.path, wd) == 0 && directories_.count(wd) == 0) {
            ::inotify_rm_watch(fd_, wd);
        }
    }
    return 0;
}

} // namespace vidersim
