// SPDX-License-Identifier: LGPL-2.1-or-later
#include "RenamedPlaces.h"

#include <fcntl.h>
#include <linux/limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "FileIdentity.h"
#include "UniqueFd.h"

namespace vidersim {

namespace {

std::string keyOf(const vider_fid& fid)
{
    // The identifier's raw bytes serve as the map key, so two identifiers share a key only when
    // all their bytes match.
    return std::string(reinterpret_cast<const char*>(&fid), sizeof(fid));
}

int openByIdentifier(int mountFd, const vider_fid& fid, int flags)
{
    HandleBuffer buffer;
    // An identifier that cannot be made into a handle opens nothing.
    if (!handleOfIdentifier(fid, buffer)) {
        return -1;
    }
    return ::open_by_handle_at(mountFd, buffer.handle(), flags | O_CLOEXEC);
}

} // namespace

void ReplayedPlaces::follow(std::vector<ChangeEvent>& changes, std::size_t from,
                            const std::function<bool(const ChangeEvent&)>& singleName)
{
    for (std::size_t i = from; i < changes.size(); ++i) {
        // A copy, not a reference, because inserting a rename before it moves the element.
        const ChangeEvent change = changes[i];
        // Without both identifiers there is no place to compare or to remember.
        if (isZeroIdentifier(change.fid) || isZeroIdentifier(change.parent)) {
            continue;
        }
        const std::string key = keyOf(change.fid);
        const auto known = places_.find(key);
        // A create starts a place rather than contradicting one, and a file with several names may
        // be changed under any of them, so only a single-named file seen somewhere else counts as
        // renamed.
        if (known != places_.end() && change.kind != VIDER_ENTRY_CREATE &&
            (!sameIdentifier(known->second.parent, change.parent) || known->second.name != change.name) &&
            singleName(change)) {
            ChangeEvent rename = renameFrom(known->second, change.parent, change.name, change.directoryPath);
            // Either the remembered place or this change may know that the file is a directory.
            rename.directory = rename.directory || change.directory;
            changes.insert(changes.begin() + static_cast<std::ptrdiff_t>(i), std::move(rename));
            // The insert shifted this change to i + 1, and stepping past keeps it from being
            // followed twice. Remembered at a and changed at b, [change] becomes [rename a -> b,
            // change].
            ++i;
        }
        if (change.kind == VIDER_ENTRY_DELETE) {
            places_.erase(key);
            continue;
        }
        // Only a new file grows the map, so at kRemembered (65536) entries it is emptied, and
        // files seen again are taken where their change puts them.
        if (places_.size() >= kRemembered && known == places_.end()) {
            places_.clear();
        }
        RenamedPlace& place = places_[key];
        const bool rename = change.kind == VIDER_ENTRY_RENAME;
        place.fid = change.fid;
        place.fsId = change.fsId;
        // A rename leaves the file at its new place; any other change leaves it at the place that
        // change names.
        place.parent = rename ? change.newParent : change.parent;
        place.name = rename ? change.newName : change.name;
        place.directoryPath = rename ? change.newDirectoryPath : change.directoryPath;
        place.directory = change.directory;
    }
}

ChangeEvent renameFrom(const RenamedPlace& from, const vider_fid& newParent, const std::string& newName,
                       const std::string& newDirectoryPath)
{
    ChangeEvent rename;
    rename.kind = VIDER_ENTRY_RENAME;
    rename.fsId = from.fsId;
    rename.fid = from.fid;
    rename.directory = from.directory;
    rename.parent = from.parent;
    rename.name = from.name;
    rename.directoryPath = from.directoryPath;
    rename.newParent = newParent;
    rename.newName = newName;
    rename.newDirectoryPath = newDirectoryPath;
    return rename;
}

const RenamedPlace* ReplayedPlaces::find(const vider_fid& fid) const
{
    const auto found = places_.find(keyOf(fid));
    return found == places_.end() ? nullptr : &found->second;
}

void ReplayedPlaces::moved(const RenamedPlace& place)
{
    places_[keyOf(place.fid)] = place;
}

std::vector<vider_fid> renamedIn(const std::vector<ChangeEvent>& changes, std::size_t from)
{
    // Keyed by the identifier's bytes, a file renamed several times is listed once, ordered by
    // those bytes rather than by the order of the changes.
    std::map<std::string, vider_fid> renamed;
    for (std::size_t i = from; i < changes.size(); ++i) {
        if (changes[i].kind == VIDER_ENTRY_RENAME && !isZeroIdentifier(changes[i].fid)) {
            renamed.emplace(keyOf(changes[i].fid), changes[i].fid);
        }
    }
    std::vector<vider_fid> out;
    for (const auto& entry : renamed) {
        out.push_back(entry.second);
    }
    return out;
}

bool isWhereRenamed(int mountFd, const RenamedPlace& place)
{
    // O_PATH suffices, because the descriptor only anchors the name lookup.
    const UniqueFd directory(openByIdentifier(mountFd, place.parent, O_PATH));
    vider_fid there{};
    return directory.get() >= 0 && identifyPath(directory.get(), place.name.c_str(), false, there) == 0 &&
           sameIdentifier(there, place.fid);
}

bool whereNow(int mountFd, const vider_fid& fid, vider_fid& parent, std::string& name, std::string& parentPath)
{
    const UniqueFd file(openByIdentifier(mountFd, fid, O_PATH));
    if (file.get() < 0) {
        return false;
    }
    char link[64];
    std::snprintf(link, sizeof(link), "/proc/self/fd/%d", file.get());
    char target[PATH_MAX + 1];
    const ssize_t got = ::readlink(link, target, sizeof(target));
    // This refuses errors, the bare "/", a link that may have been cut short at the buffer's end,
    // and any target that is not an absolute path.
    if (got <= 1 || static_cast<std::size_t>(got) >= sizeof(target) || target[0] != '/') {
        return false;
    }
    const std::string path(target, static_cast<std::size_t>(got));
    const std::string::size_type slash = path.find_last_of('/');
    // "/d/f" gives "/d" and "f"; "/f" gives "/" and "f".
    parentPath = slash == 0 ? std::string("/") : path.substr(0, slash);
    name = path.substr(slash + 1);
    // The path must lead to the file itself: a removed file's does not.
    vider_fid there{};
    return !name.empty() && identifyPath(AT_FDCWD, path.c_str(), false, there) == 0 && sameIdentifier(there, fid) &&
           identifyPath(AT_FDCWD, parentPath.c_str(), false, parent) == 0;
}

void settleDirectory(int mountFd, const vider_fid& fid)
{
    // Opened readable rather than O_PATH, because getdents64 needs a descriptor it can read from.
    const UniqueFd directory(openByIdentifier(mountFd, fid, O_RDONLY | O_DIRECTORY));
    if (directory.get() >= 0) {
        // Aligned for the 64-bit fields of getdents64 records; whatever is read is discarded.
        alignas(8) char entries[1024];
        // Reading nothing at the end of the directory still waits.
        (void)::syscall(SYS_getdents64, directory.get(), entries, sizeof(entries));
    }
}

} // namespace vidersim
