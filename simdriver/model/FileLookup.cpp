// SPDX-License-Identifier: LGPL-2.1-or-later
#include "FileLookup.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "FileIdentity.h"

namespace vidersim {

namespace {

int fileIsGone(CommandCall& call)
{
    return call.refuse(ESTALE, "the file is gone");
}

// Errors of the process rather than of the file, passed on as they are.
bool isResourceError(int error)
{
    return error == ENOMEM || error == EMFILE || error == ENFILE;
}

// Only a path that still names the same file counts: the name may have been
// removed or reused since it was remembered.
int findByRememberedPath(const vider_fid& fid, IdentifierIndex& index, UniqueFd& found, CommandCall& call)
{
    const std::string* path = index.pathOf(fid);
    if (path == nullptr) {
        return fileIsGone(call);
    }
    UniqueFd fd(::open(path->c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        return isResourceError(errno) ? -errno : fileIsGone(call);
    }
    vider_fid current{};
    if (identifyDescriptor(fd.get(), current) != 0 || !sameIdentifier(current, fid)) {
        return fileIsGone(call);
    }
    found = std::move(fd);
    return 0;
}

// open_by_handle_at refuses a mount descriptor opened O_PATH (EBADF) and a
// process without CAP_DAC_READ_SEARCH (EPERM).
bool handlesRefused(int error)
{
    return error == EPERM || error == EBADF;
}

} // namespace

int findFile(int mountFd, const vider_fid& fid, IdentifierIndex& index, UniqueFd& found, CommandCall& call)
{
    struct stat mount {};
    if (::fstat(mountFd, &mount) != 0) {
        return -errno;
    }
    if (fid.dev != mount.st_dev) {
        return call.refuse(EXDEV, "the identifier names file system %llu, not %llu",
                           static_cast<unsigned long long>(fid.dev), static_cast<unsigned long long>(mount.st_dev));
    }
    HandleBuffer handle{};
    if (!handleOfIdentifier(fid, handle)) {
        return call.refuse(ESTALE, "not an identifier of this driver");
    }

    UniqueFd fd(::open_by_handle_at(mountFd, handle.handle(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        const int error = errno;
        if (isResourceError(error)) {
            return -error;
        }
        if (!handlesRefused(error)) {
            return fileIsGone(call);
        }
        if (const int refused = findByRememberedPath(fid, index, fd, call); refused != 0) {
            return refused;
        }
    }

    // Deleted but still held open somewhere: gone all the same.
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || status.st_nlink == 0) {
        return fileIsGone(call);
    }
    found = std::move(fd);
    return 0;
}

} // namespace vidersim
