// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_FILE_SYSTEMS_H
#define VIDERSIM_FILE_SYSTEMS_H

// The file systems the driver knows: capture state and settings. A file
// system becomes known when a command names it by path; a descriptor kept on
// that path lets later commands that name it by identifier only reach it
// (as the mount descriptor of open_by_handle_at). They stay known, and their
// descriptors open, until the model goes.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PathField.h"
#include "UniqueFd.h"

namespace vidersim {

struct FileSystem {
    std::uint64_t id = 0; // st_dev
    UniqueFd descriptor;  // a directory on it where one could be opened, else an O_PATH descriptor
    bool capturing = false;
    std::int32_t options = 0;
    bool atime = false;
    std::uint32_t exclusions = 0;
    std::vector<std::string> excludedPaths; // absolute and canonical
};

class FileSystems {
public:
    FileSystem* find(std::uint64_t id);

    // The file system `resolved` lies on, made known if it was not. 0, or a
    // negated errno when no descriptor could be kept on it.
    int remember(const ResolvedPath& resolved, bool follow, FileSystem*& fileSystem);

    const std::vector<std::unique_ptr<FileSystem>>& all() const { return known_; }

private:
    std::vector<std::unique_ptr<FileSystem>> known_;
};

} // namespace vidersim

#endif
