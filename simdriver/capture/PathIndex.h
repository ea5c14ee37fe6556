// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_PATH_INDEX_H
#define VIDERSIM_PATH_INDEX_H

// The identifiers of the files under inotify's watched trees, by absolute
// path. inotify reports names only; once a file is deleted or moved away its
// name no longer leads to it, so the identifier it had is looked up here.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "PathText.h"
#include "vider_protocol.h"

namespace vidersim {

// `path` (within `from`) moved to the same place below `to`.
std::string reparent(const std::string& path, const std::string& from, const std::string& to);

class PathIndex {
public:
    void set(const std::string& path, const vider_fid& fid) { fids_[path] = fid; }
    // The identifier kept for `path`, zero when none.
    vider_fid find(const std::string& path) const;
    // Removes `path` and everything below it; answers what `path` had.
    vider_fid eraseTree(const std::string& path);
    // `from` and everything below it now live at `to`.
    void moveTree(const std::string& from, const std::string& to);
    std::size_t size() const { return fids_.size(); }

private:
    std::map<std::string, vider_fid> fids_;
};

// Changes read but not identified yet, by the path where their file is as
// far as the changes read since tell. inotify's events are read after they
// were made: by then a later rename may have taken the named file elsewhere,
// and only the rest of the batch says where.
class UnidentifiedChanges {
public:
    struct Entry {
        std::string path;
        std::size_t change = 0; // the caller's number for the change
    };

    void add(const std::string& path, std::size_t change) { changes_.emplace(path, change); }
    // `from` and everything below it now live at `to`. Entries already at
    // `to` stay: the caller takes them out first when they are for a file
    // the move replaced.
    void moveTree(const std::string& from, const std::string& to);
    // Takes out the entries for `path` and below it, ordered by path and,
    // for one path, as added.
    std::vector<Entry> takeTree(const std::string& path);
    // Takes out every entry, in the same order.
    std::vector<Entry> takeAll();
    // Every entry, in the same order, left in place.
    std::vector<Entry> entries() const;
    // The lowest change number waiting; empty() must be false.
    std::size_t oldest() const;
    bool empty() const { return changes_.empty(); }
    void clear() { changes_.clear(); }

private:
    std::multimap<std::string, std::size_t> changes_;
};

} // namespace vidersim

#endif
