// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_PATH_INDEX_H
#define VIDERSIM_PATH_INDEX_H

// The identifiers of the files under inotify's watched trees, by absolute
// path. inotify reports names only; once a file is deleted or moved away its
// name no longer leads to it, so the identifier it had is looked up here.

#include <map>
#include <string>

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

} // namespace vidersim

#endif
