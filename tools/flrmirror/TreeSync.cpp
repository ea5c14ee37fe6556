// SPDX-License-Identifier: LGPL-2.1-or-later
#include "TreeSync.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

namespace flrmirror {
namespace {

// Owns one descriptor and closes it when the scope ends, so every early return in copyFile and
// sameContents releases its files; a negative value holds nothing. Copying is deleted so that one
// descriptor is not closed twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A name that is gone, or whose directory is gone or no longer one, while
// it was being copied: SRC moved on, and the journal says where to.
bool vanished(int error)
{
    // ELOOP is included because opening with O_NOFOLLOW a name that has meanwhile become a
    // symbolic link fails with it; that is treated as the name being gone.
    return error == ENOENT || error == ENOTDIR || error == ELOOP;
}

// True with `status` filled when the name exists; false when it, or a directory above it, is gone;
// any other failure, such as EACCES, throws.
bool lstatOf(const std::string& path, struct stat& status)
{
    if (::lstat(path.c_str(), &status) == 0) {
        return true;
    }
    if (vanished(errno)) {
        return false;
    }
    throwSystemError("cannot examine", path, errno);
}

// The names in a directory, sorted; empty when it cannot be listed because
// it is gone.
std::vector<std::string> namesIn(const std::string& path)
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        if (vanished(errno)) {
            return names;
        }
        throwSystemError("cannot list", path, errno);
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    // Sorted so that syncs and comparisons visit names in a repeatable order and compare's output
    // is stable from run to run.
    std::sort(names.begin(), names.end());
    return names;
}

// The names in a directory with their types (S_IFDIR, ...) as the listing
// gives them, examining only those whose type it does not give; false when
// it cannot be listed (gone, or not a directory).
bool typedNamesIn(const std::string& path, std::map<std::string, mode_t>& names)
{
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        if (vanished(errno)) {
            return false;
        }
        throwSystemError("cannot list", path, errno);
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        // DTTOIF turns the listing's d_type into S_IFMT bits. Where the file system reports
        // DT_UNKNOWN, the name is examined with fstatat relative to the open directory, without
        // following a link.
        mode_t type = DTTOIF(entry->d_type);
        if (entry->d_type == DT_UNKNOWN) {
            struct stat status {};
            if (::fstatat(::dirfd(dir), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
                continue; // gone since the listing
            }
            type = status.st_mode & S_IFMT;
        }
        names.emplace(name, type);
    }
    return true;
}

// Keeps "" as the root: joined("", "a") is "a", joined("a", "b") is "a/b".
std::string joined(const std::string& rel, const std::string& name)
{
    return rel.empty() ? name : rel + "/" + name;
}

// The root "" is printed as ".".
std::string shown(const std::string& rel)
{
    return rel.empty() ? "." : rel;
}

// Regular file contents, read whole (the trees compared are replicas, not
// archives: a file is read in slices to bound the memory).
bool sameContents(const std::string& a, const std::string& b)
{
    Fd fa(::open(a.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    Fd fb(::open(b.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // A file that cannot be opened on either side counts as differing.
    if (fa.get() < 0 || fb.get() < 0) {
        return false;
    }
    // Each round reads a slice of up to 64 KiB from a, then reads exactly that many bytes from b
    // (looping over short reads), and compares them; b ending early gives false. When a reaches
    // its end (na == 0), the files match only if b has no byte left. Example: a holds 10 bytes and
    // b 12; the first round compares 10, the next reads 0 from a, and b still yields a byte, so
    // false.
    std::vector<char> ba(1 << 16);
    std::vector<char> bb(1 << 16);
    for (;;) {
        const ssize_t na = ::read(fa.get(), ba.data(), ba.size());
        if (na < 0) {
            return false;
        }
        std::size_t got = 0;
        while (got < static_cast<std::size_t>(na)) {
            const ssize_t nb = ::read(fb.get(), bb.data() + got, static_cast<std::size_t>(na) - got);
            if (nb <= 0) {
                return false;
            }
            got += static_cast<std::size_t>(nb);
        }
        if (std::memcmp(ba.data(), bb.data(), got) != 0) {
            return false;
        }
        if (na == 0) {
            char extra = 0;
            return ::read(fb.get(), &extra, 1) == 0;
        }
    }
}

std::string linkTarget(const std::string& path)
{
    // Starts at 256 bytes and doubles while readlink fills the whole buffer, since a full buffer
    // may hold a cut target. Example: a 300-byte target fills 256, fits in 512, and is trimmed to
    // 300. A failure gives an empty string.
    std::string target(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) {
            return {};
        }
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

const char* typeName(mode_t mode)
{
    switch (mode & S_IFMT) {
    case S_IFREG: return "file";
    case S_IFDIR: return "directory";
    case S_IFLNK: return "symbolic link";
    case S_IFIFO: return "fifo";
    default: return "special file";
    }
}

// Only these four types are replicated: syncEntry removes a DST name whose SRC counterpart is of
// another type, and the comparisons treat such SRC names as absent.
bool replicated(mode_t mode)
{
    const mode_t type = mode & S_IFMT;
    return type == S_IFREG || type == S_IFDIR || type == S_IFLNK || type == S_IFIFO;
}

} // namespace

// The message reads "what path: system text", e.g. "cannot list /x: Permission denied".
void throwSystemError(const std::string& what, const std::string& path, int error)
{
    throw std::runtime_error(what + " " + path + ": " + std::strerror(error));
}

// asRoot_ is decided once, from the effective user id: ownership is copied only when running as
// root.
TreeSync::TreeSync(std::string src, std::string dst, Counters& counters)
    : src_(std::move(src)), dst_(std::move(dst)), counters_(counters), asRoot_(::geteuid() == 0)
{
}

// Depth first: a directory's names are removed before the directory itself, because rmdir fails on
// a non-empty one. Names already gone are ignored, so removing an absent name does nothing.
void TreeSync::remove(const std::string& rel)
{
    const std::string path = dstPath(rel);
    struct stat status {};
    if (!lstatOf(path, status)) {
        return;
    }
    if (S_ISDIR(status.st_mode)) {
        for (const std::string& name : namesIn(path)) {
            remove(joined(rel, name));
        }
        if (::rmdir(path.c_str()) != 0 && !vanished(errno)) {
            throwSystemError("cannot remove", path, errno);
        }
        return;
    }
    if (::unlink(path.c_str()) != 0 && !vanished(errno)) {
        throwSystemError("cannot remove", path, errno);
    }
}

void TreeSync::ensureDirectory(const std::string& rel)
{
    const std::string path = dstPath(rel);
    struct stat status {};
    if (lstatOf(path, status)) {
        if (S_ISDIR(status.st_mode)) {
            return;
        }
        // A non-directory at the name is removed first, subtree and all. EEXIST from mkdir is
        // tolerated in case a directory appeared in between.
        remove(rel);
    }
    // Owner-writable while it is filled; its own mode is set after.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        throwSystemError("cannot create directory", path, errno);
    }
}

bool TreeSync::rename(const std::string& from, const std::string& to)
{
    const std::string source = dstPath(from);
    const std::string target = dstPath(to);
    struct stat status {};
    if (!lstatOf(source, status)) {
        return false;
    }
    // A plain rename is tried first; when it succeeds, whatever it replaced is gone.
    if (::rename(source.c_str(), target.c_str()) == 0) {
        return true;
    }
    // A directory over a file, a file over a directory, or a directory over
    // one that is not empty: what SRC replaced goes first.
    if (errno == EISDIR || errno == ENOTDIR || errno == ENOTEMPTY || errno == EEXIST) {
        // Removes DST/to whole, subtree included, and tries once more. Any other error returns
        // false and leaves both names as they were.
        remove(to);
        return ::rename(source.c_str(), target.c_str()) == 0;
    }
    return false;
}

void TreeSync::setAttributes(const std::string& rel, const struct stat& source, bool isLink)
{
    const std::string path = dstPath(rel);
    // The results of lchown, chmod and utimensat are ignored, so an attribute that cannot be set
    // does not stop the sync; lchown changes a link itself rather than its target.
    if (asRoot_) {
        ::lchown(path.c_str(), source.st_uid, source.st_gid);
    }
    // chmod would follow a link, so a link's mode is skipped; utimensat with AT_SYMLINK_NOFOLLOW
    // below sets the link's own times.
    if (!isLink) {
        ::chmod(path.c_str(), source.st_mode & 07777);
    }
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

void TreeSync::copyFile(const std::string& rel)
{
    const std::string from = srcPath(rel);
    const std::string to = dstPath(rel);
    // A name that vanished is skipped quietly; one that cannot be read, for example for lack of
    // permission, is reported on standard error and left out instead of failing the run.
    Fd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.get() < 0) {
        if (vanished(errno)) {
            return;
        }
        std::cerr << "flrmirror: cannot read " << from << ": " << std::strerror(errno) << " (left out)\n";
        return;
    }
    struct stat status {};
    // The type is checked on the open descriptor, so a name that is no longer a regular file by
    // the time it is opened is not copied.
    if (::fstat(in.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return;
    }
    // O_TRUNC so that a longer earlier version leaves no tail; 0600 applies only when the file is
    // new, and the real mode is set by fchmod at the end.
    int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    // EACCES here means a replica file that an earlier copy left read-only, because SRC's mode was
    // copied onto it; it is made writable and reopened.
    if (fd < 0 && errno == EACCES) {
        // A read-only file of the replica: made writable for the copy.
        ::chmod(to.c_str(), 0600);
        fd = ::open(to.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    }
    Fd out(fd);
    if (out.get() < 0) {
        if (vanished(errno)) {
            return; // its directory went: SRC moved on
        }
        throwSystemError("cannot write", to, errno);
    }
    std::uint64_t copied = 0;
    for (;;) {
        // With null offsets each call advances both descriptors' positions; up to 1 GiB is asked
        // for per call, looping until it returns 0 at the end of the source.
        const ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
        if (n > 0) {
            copied += static_cast<std::uint64_t>(n);
            continue;
        }
        if (n == 0) {
            break;
        }
        // These errors mean the call cannot be used here, and the read/write loop below takes
        // over. Because the descriptors' positions are shared, it continues after whatever earlier
        // calls already copied; any other error throws.
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            throwSystemError("cannot copy to", to, errno);
        }
        // Across file systems on older kernels: plain reads and writes.
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
            if (got < 0) {
                throwSystemError("cannot read", from, errno);
            }
            if (got == 0) {
                break;
            }
            // write may take fewer bytes than asked, so it repeats until the whole slice is out.
            for (ssize_t done = 0; done < got;) {
                const ssize_t put = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(got - done));
                if (put < 0) {
                    throwSystemError("cannot write", to, errno);
                }
                done += put;
            }
            copied += static_cast<std::uint64_t>(got);
        }
        break;
    }
    counters_.bytesCopied += copied;
    ++counters_.filesCopied;
    // The attributes of the file as it was read, through the descriptor.
    struct stat after {};
    // A fresh fstat after the reading, falling back to the status from before the copy if that
    // fails.
    const struct stat& source = ::fstat(in.get(), &after) == 0 ? after : status;
    if (asRoot_) {
        ::fchown(out.get(), source.st_uid, source.st_gid);
    }
    ::fchmod(out.get(), source.st_mode & 07777);
    // Set after all writes, which would otherwise move the modification time again.
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    ::futimens(out.get(), times);
}

void TreeSync::copyLink(const std::string& rel)
{
    // A link already holding the same target is left alone; anything else at the name is removed
    // and the link is made anew. A failure because its directory went is ignored.
    const std::string target = linkTarget(srcPath(rel));
    const std::string to = dstPath(rel);
    struct stat existing {};
    if (lstatOf(to, existing)) {
        if (S_ISLNK(existing.st_mode) && linkTarget(to) == target) {
            return;
        }
        remove(rel);
    }
    if (::symlink(target.c_str(), to.c_str()) != 0 && !vanished(errno)) {
        throwSystemError("cannot create link", to, errno);
    }
}

void TreeSync::syncEntry(const std::string& rel, const struct stat& source,
                         const std::function<void(const std::string&)>& onDirectory, bool quick)
{
    const std::string to = dstPath(rel);
    struct stat existing {};
    const bool exists = lstatOf(to, existing);
    // A SRC name of a type that is not replicated (device, socket) is removed from DST if present
    // there.
    if (!replicated(source.st_mode)) {
        if (exists) {
            remove(rel);
        }
        return;
    }
    // A type change, for example a file becoming a directory, removes the old DST name with its
    // subtree before the new type is made.
    if (exists && (existing.st_mode & S_IFMT) != (source.st_mode & S_IFMT)) {
        remove(rel);
    }
    switch (source.st_mode & S_IFMT) {
    case S_IFDIR: {
        // onDirectory is called before descending, so a directory is reported before any directory
        // below it. DST names absent from SRC are then removed, and each SRC child is synced
        // recursively; a child that vanished between the listing and lstat is skipped.
        ensureDirectory(rel);
        if (onDirectory) {
            onDirectory(rel);
        }
        const std::vector<std::string> names = namesIn(srcPath(rel));
        const std::set<std::string> wanted(names.begin(), names.end());
        for (const std::string& name : namesIn(to)) {
            if (wanted.count(name) == 0) {
                remove(joined(rel, name));
            }
        }
        for (const std::string& name : names) {
            struct stat child {};
            if (lstatOf(srcPath(joined(rel, name)), child)) {
                syncEntry(joined(rel, name), child, onDirectory, quick);
            }
        }
        // After its contents, which change its times.
        setAttributes(rel, source, false);
        return;
    }
    case S_IFREG:
        // The quick test demands the same size and the same modification time to the nanosecond.
        // On a match only the permission bits are refreshed, and only when they differ: a chmod in
        // SRC changes the mode but not the modification time, so it still reaches DST.
        if (quick && exists && S_ISREG(existing.st_mode) && existing.st_size == source.st_size &&
            existing.st_mtim.tv_sec == source.st_mtim.tv_sec && existing.st_mtim.tv_nsec == source.st_mtim.tv_nsec) {
            if ((existing.st_mode & 07777) != (source.st_mode & 07777)) {
                setAttributes(rel, source, false);
            }
            return;
        }
        copyFile(rel);
        return;
    case S_IFLNK:
        copyLink(rel);
        setAttributes(rel, source, true);
        return;
    case S_IFIFO:
        // FIFOs are created, not copied: an existing FIFO is kept and only its attributes are set.
        if (!exists || !S_ISFIFO(existing.st_mode)) {
            ::mkfifo(to.c_str(), 0600);
        }
        setAttributes(rel, source, false);
        return;
    // Other types already returned at the replicated() test above.
    default: return;
    }
}

void TreeSync::sync(const std::string& rel, const std::function<void(const std::string&)>& onDirectory, bool quick)
{
    struct stat source {};
    // SRC/rel is gone, so DST/rel is removed; for the root "" nothing is removed and DST stays as
    // it is.
    if (!lstatOf(srcPath(rel), source)) {
        if (!rel.empty()) {
            remove(rel);
        }
        return;
    }
    syncEntry(rel, source, onDirectory, quick);
}

void TreeSync::syncOne(const std::string& rel)
{
    struct stat source {};
    if (!lstatOf(srcPath(rel), source)) {
        return; // gone since: the entry that says so follows
    }
    // A directory gets only itself, created if missing and given its attributes, while its names
    // are left to their own entries. Other types go through syncEntry with quick off, so a regular
    // file is always copied.
    if (S_ISDIR(source.st_mode)) {
        ensureDirectory(rel);
        setAttributes(rel, source, false);
        return;
    }
    syncEntry(rel, source, {}, false);
}

void TreeSync::compareEntry(const std::string& rel, std::vector<std::string>& differences) const
{
    struct stat a {};
    struct stat b {};
    // A SRC name of a type that is not replicated counts as absent, so a DST name in its place is
    // reported as "only in DST".
    const bool inSrc = lstatOf(srcPath(rel), a) && replicated(a.st_mode);
    const bool inDst = lstatOf(dstPath(rel), b);
    if (!inSrc && !inDst) {
        return;
    }
    if (!inDst) {
        differences.push_back("only in SRC: " + shown(rel));
        return;
    }
    if (!inSrc) {
        differences.push_back("only in DST: " + shown(rel));
        return;
    }
    // On a type mismatch nothing further is compared for that name, and a directory on either side
    // is not descended.
    if ((a.st_mode & S_IFMT) != (b.st_mode & S_IFMT)) {
        differences.push_back("type differs: " + shown(rel) + " (" + typeName(a.st_mode) + " in SRC, " +
                              typeName(b.st_mode) + " in DST)");
        return;
    }
    if (!S_ISLNK(a.st_mode) && (a.st_mode & 07777) != (b.st_mode & 07777)) {
        char modes[64];
        std::snprintf(modes, sizeof modes, " (%04o in SRC, %04o in DST)", static_cast<unsigned>(a.st_mode & 07777),
                      static_cast<unsigned>(b.st_mode & 07777));
        differences.push_back("mode differs: " + shown(rel) + modes);
    }
    if (S_ISLNK(a.st_mode) && linkTarget(srcPath(rel)) != linkTarget(dstPath(rel))) {
        differences.push_back("link target differs: " + shown(rel));
    }
    // Sizes are compared first, so sameContents reads both files only when they are the same
    // length.
    if (S_ISREG(a.st_mode) && (a.st_size != b.st_size || !sameContents(srcPath(rel), dstPath(rel)))) {
        differences.push_back("contents differ: " + shown(rel));
    }
    if (!S_ISDIR(a.st_mode)) {
        return;
    }
    // The names of both sides are merged, sorted and deduplicated so each is compared once: SRC
    // {a, b} and DST {b, c} give a, b, c.
    std::vector<std::string> names = namesIn(srcPath(rel));
    const std::vector<std::string> more = namesIn(dstPath(rel));
    names.insert(names.end(), more.begin(), more.end());
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const std::string& name : names) {
        compareEntry(joined(rel, name), differences);
    }
}

std::vector<std::string> TreeSync::namesDiffering(const std::string& rel,
                                                  std::vector<std::string>& sameDirectories) const
{
    std::vector<std::string> differing;
    // By the types the listings give, without examining each name: this
    // runs after every batch, on every directory the batch changed.
    std::map<std::string, mode_t> inSrc;
    std::map<std::string, mode_t> inDst;
    // When either side cannot be listed (gone or not a directory) the result is empty and
    // `sameDirectories` is left as it was.
    if (!typedNamesIn(srcPath(rel), inSrc) || !typedNamesIn(dstPath(rel), inDst)) {
        return differing;
    }
    // SRC names of types that are not replicated are dropped, so DST names of such types show up
    // below as differing.
    for (auto it = inSrc.begin(); it != inSrc.end();) {
        it = replicated(it->second) ? std::next(it) : inSrc.erase(it);
    }
    // Example: SRC {a file, d dir, e dir} and DST {a dir, d dir, x file} give a and e from this
    // loop and x from the next; d goes to `sameDirectories`.
    for (const auto& [name, type] : inSrc) {
        const auto other = inDst.find(name);
        if (other == inDst.end() || other->second != type) {
            differing.push_back(joined(rel, name));
        } else if (type == S_IFDIR) {
            sameDirectories.push_back(joined(rel, name));
        }
    }
    for (const auto& [name, type] : inDst) {
        if (inSrc.count(name) == 0) {
            differing.push_back(joined(rel, name));
        }
    }
    return differing;
}

std::vector<std::string> TreeSync::compare() const
{
    std::vector<std::string> differences;
    // Starts at the root "" and recurses through compareEntry.
    compareEntry("", differences);
    return differences;
}

} // namespace flrmirror
