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
#include <cstdlib>
#include <memory>

#include "FileIdentity.h"
#include "InotifyCapture.h"

namespace vidersim {

namespace {

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};
using DirectoryStream = std::unique_ptr<DIR, DirectoryCloser>;

DirectoryStream openDirectory(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
        ::close(fd);
    }
    return DirectoryStream(stream);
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

vider_fid InotifyCapture::identifyNow(const std::string& path)
{
    vider_fid fid{};
    if (identifyPath(AT_FDCWD, path.c_str(), false, fid) == 0) {
        index_.set(path, fid);
        return fid;
    }
    return index_.find(path);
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
        const int wd = ::inotify_add_watch(fd_, path.c_str(), maskFor(tree.access));
        if (wd < 0) {
            const int error = errno;
            if (error == ENOSPC || error == ENOMEM || path == top) {
                return -error;
            }
            continue; // gone or unreadable meanwhile: nothing to watch there
        }
        const auto known = directories_.find(wd);
        if (known != directories_.end() && known->second.path != path) {
            continue; // one directory reached twice, through a bind mount
        }
        if (known == directories_.end()) {
            Directory directory;
            directory.fsId = tree.fsId;
            directory.path = path;
            identifyPath(AT_FDCWD, path.c_str(), false, directory.fid);
            directories_.emplace(wd, std::move(directory));
            added.push_back(wd);
        }
        const vider_fid parent = directories_[wd].fid;

        DirectoryStream stream = openDirectory(path);
        if (!stream) {
            continue;
        }
        if (tree.access) {
            selfRead_.insert(path);
        }
        const int dirFd = ::dirfd(stream.get());
        while (const struct dirent* entry = ::readdir(stream.get())) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            struct stat st {};
            if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != tree.dev) {
                continue; // gone, or another file system mounted here
            }
            const std::string child = joinPath(path, name);
            vider_fid fid{};
            if (identifyPath(dirFd, entry->d_name, false, fid) == 0) {
                index_.set(child, fid);
            }
            if (mode == NewEntries::Announce && changes != nullptr) {
                ChangeEvent created;
                created.kind = VIDER_ENTRY_CREATE;
                created.fsId = tree.fsId;
                created.fid = fid;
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
