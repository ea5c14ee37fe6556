// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLRMIRROR_TREE_SYNC_H
#define FLRMIRROR_TREE_SYNC_H

// The replica's file operations, by paths relative to the two roots: making
// one name of DST what the same name of SRC is now (contents, mode, times,
// symbolic-link target, a directory's whole subtree), removing a name, and
// comparing the trees. Types other than regular files, directories,
// symbolic links and FIFOs (devices, sockets) are left out of the replica.

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace flrmirror {

struct Counters {
    std::uint64_t entriesApplied = 0;
    std::uint64_t bytesCopied = 0;
    std::uint64_t filesCopied = 0;
    std::uint64_t resyncs = 0;
};

class TreeSync {
public:
    TreeSync(std::string src, std::string dst, Counters& counters);

    const std::string& src() const { return src_; }
    const std::string& dst() const { return dst_; }
    std::string srcPath(const std::string& rel) const { return rel.empty() ? src_ : src_ + "/" + rel; }
    std::string dstPath(const std::string& rel) const { return rel.empty() ? dst_ : dst_ + "/" + rel; }

    // Makes DST/rel what SRC/rel is now, the whole subtree of a directory;
    // removes DST/rel when SRC/rel is gone. `onDirectory` is told each
    // directory of SRC reached (its relative path), so the caller can learn
    // its identifier. `quick`: a regular file of the same size and
    // modification time is taken as unchanged (its mode is still set).
    void sync(const std::string& rel, const std::function<void(const std::string&)>& onDirectory, bool quick = true);

    // One name, not its subtree: a file's contents, mode and times; a
    // link's target; a directory created if missing, its mode and times.
    void syncOne(const std::string& rel);

    // Creates DST/rel as a directory if it is not one.
    void ensureDirectory(const std::string& rel);
    // Renames DST/from to DST/to, replacing what is there; false when
    // DST/from does not exist or the rename cannot be made.
    bool rename(const std::string& from, const std::string& to);
    void remove(const std::string& rel);

    // The names directly in SRC/rel (inSrc) or DST/rel whose presence or
    // type differ between the trees; empty when either is not a directory.
    // `sameDirectories` gets the names that are directories in both.
    std::vector<std::string> namesDiffering(const std::string& rel, std::vector<std::string>& sameDirectories) const;

    // Every difference between the trees: names, types, contents, modes
    // (permission bits) and link targets, one line each.
    std::vector<std::string> compare() const;

private:
    void copyFile(const std::string& rel);
    void copyLink(const std::string& rel);
    void setAttributes(const std::string& rel, const struct stat& source, bool isLink);
    void syncEntry(const std::string& rel, const struct stat& source,
                   const std::function<void(const std::string&)>& onDirectory, bool quick);
    void compareEntry(const std::string& rel, std::vector<std::string>& differences) const;

    std::string src_;
    std::string dst_;
    Counters& counters_;
    bool asRoot_;
};

// "what: path: system text"
[[noreturn]] void throwSystemError(const std::string& what, const std::string& path, int error);

} // namespace flrmirror

#endif
