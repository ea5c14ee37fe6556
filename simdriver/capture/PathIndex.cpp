// SPDX-License-Identifier: LGPL-2.1-or-later
#include "PathIndex.h"

#include <utility>
#include <vector>

namespace vidersim {

std::string reparent(const std::string& path, const std::string& from, const std::string& to)
{
    return to + path.substr(from.size());
}

vider_fid PathIndex::find(const std::string& path) const
{
    const auto found = fids_.find(path);
    return found == fids_.end() ? vider_fid{} : found->second;
}

vider_fid PathIndex::eraseTree(const std::string& path)
{
    const vider_fid fid = find(path);
    fids_.erase(path);
    // Entries below `path` sort together right after "path/".
    const std::string below = path + "/";
    auto at = fids_.lower_bound(below);
    while (at != fids_.end() && at->first.compare(0, below.size(), below) == 0) {
        at = fids_.erase(at);
    }
    return fid;
}

void PathIndex::moveTree(const std::string& from, const std::string& to)
{
    if (from == to) {
        return;
    }
    std::vector<std::pair<std::string, vider_fid>> moved;
    const auto self = fids_.find(from);
    if (self != fids_.end()) {
        moved.emplace_back(to, self->second);
        fids_.erase(self);
    }
    const std::string below = from + "/";
    auto at = fids_.lower_bound(below);
    while (at != fids_.end() && at->first.compare(0, below.size(), below) == 0) {
        moved.emplace_back(reparent(at->first, from, to), at->second);
        at = fids_.erase(at);
    }
    // A file moved over another replaces it, as the rename did.
    eraseTree(to);
    for (auto& entry : moved) {
        fids_[std::move(entry.first)] = entry.second;
    }
}

} // namespace vidersim
