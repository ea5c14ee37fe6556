// SPDX-License-Identifier: LGPL-2.1-or-later
#include "DirectoryPathCache.h"

#include "PathIndex.h"

namespace vidersim {

const std::string* DirectoryPathCache::find(const std::string& key) const
{
    const auto found = paths_.find(key);
    return found == paths_.end() ? nullptr : &found->second;
}

void DirectoryPathCache::remember(const std::string& key, const std::string& path)
{
    // A capacity of zero keeps nothing.
    if (capacity_ == 0) {
        return;
    }
    // Full and given a new key, the map is emptied first; overwriting a known key never clears it.
    // With capacity 256, the 257th distinct key leaves one entry.
    if (paths_.size() >= capacity_ && paths_.find(key) == paths_.end()) {
        paths_.clear();
    }
    paths_[key] = path;
}

void DirectoryPathCache::forget(const std::string& key)
{
    paths_.erase(key);
}

void DirectoryPathCache::forgetWithin(const std::string& directory)
{
    for (auto at = paths_.begin(); at != paths_.end();) {
        // Compares stored paths, not keys, so every entry whose path isWithin reports inside
        // `directory` goes.
        if (isWithin(at->second, directory)) {
            at = paths_.erase(at);
        } else {
            ++at;
        }
    }
}

} // namespace vidersim
