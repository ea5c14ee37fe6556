// SPDX-License-Identifier: LGPL-2.1-or-later
#include "PathIndex.h"

#include <algorithm>
#include <utility>

namespace vidersim {

namespace {

// Hands each entry of `entries` at `path` or below it to `take`, then
// erases it. Entries below a path sort together right after "path/"; every
// absolute path lies below "/".
template <typename Entries, typename Take>
void extractTree(Entries& entries, const std::string& path, Take take)
{
    // A multimap may hold several entries for `path` itself; erase hands back the next iterator,
    // so each is taken in turn.
    const auto same = entries.equal_range(path);
    for (auto at = same.first; at != same.second;) {
        take(*at);
        at = entries.erase(at);
    }
    // The trailing "/" leaves names that merely share a prefix: for "/a", "/a/x" is taken but
    // "/ab" and "/a-b" are not. For "/" the exact entry is already gone, so every absolute path
    // matches.
    const std::string below = path == "/" ? path : path + "/";
    auto at = entries.lower_bound(below);
    // All keys starting with `below` sit next to each other in sorted order, so the scan stops at
    // the first key without it.
    while (at != entries.end() && at->first.compare(0, below.size(), below) == 0) {
        take(*at);
        at = entries.erase(at);
    }
}

} // namespace

std::string reparent(const std::string& path, const std::string& from, const std::string& to)
{
    // `path` must begin with `from`, and the rest keeps its leading "/": "/a/x/y" moved from
    // "/a/x" to "/b" gives "/b/y".
    return to + path.substr(from.size());
}

vider_fid PathIndex::find(const std::string& path) const
{
    const auto found = fids_.find(path);
    return found == fids_.end() ? vider_fid{} : found->second;
}

vider_fid PathIndex::eraseTree(const std::string& path)
{
    // Read before the erase, because extractTree removes the entry for `path` itself as well.
    const vider_fid fid = find(path);
    extractTree(fids_, path, [](const auto&) {});
    return fid;
}

void PathIndex::moveTree(const std::string& from, const std::string& to)
{
    if (from == to) {
        return;
    }
    std::vector<std::pair<std::string, vider_fid>> moved;
    // The entries are taken out before `to` is erased, so the moved entries survive even where
    // `from` lies under `to`.
    extractTree(fids_, from,
                [&](const auto& entry) { moved.emplace_back(reparent(entry.first, from, to), entry.second); });
    // A file moved over another replaces it, as the rename did.
    eraseTree(to);
    for (auto& entry : moved) {
        fids_[std::move(entry.first)] = entry.second;
    }
}

void UnidentifiedChanges::moveTree(const std::string& from, const std::string& to)
{
    if (from == to) {
        return;
    }
    // takeTree empties `from` first, so nothing reinserted here is taken twice; "/a/f" moved from
    // "/a" to "/b" becomes "/b/f".
    for (Entry& entry : takeTree(from)) {
        changes_.emplace(reparent(entry.path, from, to), entry.change);
    }
}

std::vector<UnidentifiedChanges::Entry> UnidentifiedChanges::takeTree(const std::string& path)
{
    std::vector<Entry> taken;
    extractTree(changes_, path, [&](const auto& entry) { taken.push_back(Entry{entry.first, entry.second}); });
    return taken;
}

std::vector<UnidentifiedChanges::Entry> UnidentifiedChanges::entries() const
{
    std::vector<Entry> out;
    out.reserve(changes_.size());
    for (const auto& entry : changes_) {
        out.push_back(Entry{entry.first, entry.second});
    }
    return out;
}

std::size_t UnidentifiedChanges::oldest() const
{
    // The map is ordered by path, not by change number, so every entry is scanned.
    std::size_t lowest = changes_.begin()->second;
    for (const auto& entry : changes_) {
        lowest = std::min(lowest, entry.second);
    }
    return lowest;
}

std::vector<UnidentifiedChanges::Entry> UnidentifiedChanges::takeAll()
{
    std::vector<Entry> taken;
    taken.reserve(changes_.size());
    for (const auto& entry : changes_) {
        taken.push_back(Entry{entry.first, entry.second});
    }
    changes_.clear();
    return taken;
}

} // namespace vidersim
