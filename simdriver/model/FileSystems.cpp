// SPDX-License-Identifier: LGPL-2.1-or-later
#include "FileSystems.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace vidersim {

namespace {

bool onFileSystem(int fd, std::uint64_t id)
{
    struct stat status {};
    return ::fstat(fd, &status) == 0 && status.st_dev == id;
}

std::string parentDirectory(const std::string& whole)
{
    const std::size_t slash = whole.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : whole.substr(0, slash);
}

// open_by_handle_at needs a descriptor that is not O_PATH: a directory
// opened for reading, the path's own or its parent's when it lies on the
// same file system. Where none can be read, an O_PATH descriptor still
// names the file system for the identifier index. 0, or a negated errno.
int keepDescriptor(const ResolvedPath& resolved, bool follow, std::uint64_t id, UniqueFd& kept)
{
    std::vector<std::string> directories;
    if (S_ISDIR(resolved.status.st_mode)) {
        directories.push_back(resolved.lookup);
    }
    directories.push_back(parentDirectory(resolved.lookup));
    for (const std::string& directory : directories) {
        UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd && onFileSystem(fd.get(), id)) {
            kept = std::move(fd);
            return 0;
        }
    }
    UniqueFd fd(::open(resolved.lookup.c_str(), O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)));
    if (!fd) {
        return -errno;
    }
    if (!onFileSystem(fd.get(), id)) {
        return -ENOENT; // the path changed under the lookup
    }
    kept = std::move(fd);
    return 0;
}

} // namespace

FileSystem* FileSystems::find(std::uint64_t id)
{
    for (const auto& fileSystem : known_) {
        if (fileSystem->id == id) {
            return fileSystem.get();
        }
    }
    return nullptr;
}

int FileSystems::remember(const ResolvedPath& resolved, bool follow, FileSystem*& fileSystem)
{
    const std::uint64_t id = resolved.status.st_dev;
    fileSystem = find(id);
    if (fileSystem != nullptr) {
        return 0;
    }
    UniqueFd descriptor;
    if (const int error = keepDescriptor(resolved, follow, id, descriptor); error != 0) {
        return error;
    }
    auto known = std::make_unique<FileSystem>();
    known->id = id;
    known->descriptor = std::move(descriptor);
    fileSystem = known.get();
    known_.push_back(std::move(known));
    return 0;
}

} // namespace vidersim
