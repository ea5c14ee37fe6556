// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_IDENTIFIER_INDEX_H
#define VIDERSIM_IDENTIFIER_INDEX_H

// The last known path of files by identifier, for finding a file where the
// kernel does not let this process open handles (open_by_handle_at needs
// CAP_DAC_READ_SEARCH). Fed by captured changes and by FLR_IOC_GET_FID;
// bounded, the entry used least recently dropped first. A path found here
// is only a hint: it must still identify as the same file.

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

#include "vider_protocol.h"

namespace vidersim {

class IdentifierIndex {
public:
    static constexpr std::size_t kDefaultCapacity = 65536;

    explicit IdentifierIndex(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

    void remember(const vider_fid& fid, const std::string& path);

    // Forgets `fid` if `path` is the path known for it (a removed name).
    void forget(const vider_fid& fid, const std::string& path);

    // The path known for `fid`, or null.
    const std::string* pathOf(const vider_fid& fid);

    std::size_t size() const { return paths_.size(); }

private:
    using Key = std::string; // the identifier's 24 bytes
    using Order = std::list<std::pair<Key, std::string>>;

    static Key keyOf(const vider_fid& fid);

    std::size_t capacity_;
    Order order_; // least recently used first
    std::unordered_map<Key, Order::iterator> paths_;
};

} // namespace vidersim

#endif
