// SPDX-License-Identifier: LGPL-2.1-or-later
#include "IdentifierIndex.h"

namespace vidersim {

IdentifierIndex::Key IdentifierIndex::keyOf(const vider_fid& fid)
{
    // The key is the identifier's raw bytes, so two keys match exactly when sameIdentifier would.
    return Key(reinterpret_cast<const char*>(&fid), sizeof(fid));
}

void IdentifierIndex::remember(const vider_fid& fid, const std::string& path)
{
    // A capacity of 0 turns the index off.
    if (capacity_ == 0) {
        return;
    }
    const Key key = keyOf(fid);
    const auto known = paths_.find(key);
    if (known != paths_.end()) {
        // A known identifier takes the new path and becomes the most recently used.
        known->second->second = path;
        order_.splice(order_.end(), order_, known->second);
        return;
    }
    // When full, the least recently used entry is evicted before inserting, so the size never
    // exceeds the capacity.
    if (paths_.size() >= capacity_) {
        paths_.erase(order_.front().first);
        order_.pop_front();
    }
    order_.emplace_back(key, path);
    paths_.emplace(key, std::prev(order_.end()));
}

void IdentifierIndex::forget(const vider_fid& fid, const std::string& path)
{
    const auto known = paths_.find(keyOf(fid));
    // Forgets only when the path matches, so a newer path remembered since is kept.
    if (known != paths_.end() && known->second->second == path) {
        order_.erase(known->second);
        paths_.erase(known);
    }
}

const std::string* IdentifierIndex::pathOf(const vider_fid& fid)
{
    const auto known = paths_.find(keyOf(fid));
    if (known == paths_.end()) {
        return nullptr;
    }
    // A lookup counts as a use and moves the entry to the newest end.
    order_.splice(order_.end(), order_, known->second);
    return &known->second->second;
}

} // namespace vidersim
