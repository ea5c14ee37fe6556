// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_DIRECTORY_PATH_CACHE_H
#define VIDERSIM_DIRECTORY_PATH_CACHE_H

// Paths of directories found by their handles. Changes come in bursts in a
// few directories, and each lookup costs open_by_handle_at and a readlink,
// so the answers are kept; the map is bounded because a whole file system
// is watched, and emptied when full rather than tracking use: refilling it
// costs a lookup per directory.

#include <cstddef>
#include <string>
#include <unordered_map>

namespace vidersim {

class DirectoryPathCache {
public:
    explicit DirectoryPathCache(std::size_t capacity) : capacity_(capacity) {}

    // The path kept for `key`, or null.
    const std::string* find(const std::string& key) const;
    void remember(const std::string& key, const std::string& path);
    void forget(const std::string& key);
    // A renamed directory changes the path of every directory below it.
    void forgetWithin(const std::string& directory);
    void clear() { paths_.clear(); }
    std::size_t size() const { return paths_.size(); }

private:
    std::size_t capacity_;
    std::unordered_map<std::string, std::string> paths_;
};

} // namespace vidersim

#endif
