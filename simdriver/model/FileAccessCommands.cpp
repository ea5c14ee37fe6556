// SPDX-License-Identifier: LGPL-2.1-or-later
// Files by identifier: FLR_IOC_GET_FID turns a path into an identifier,
// FLR_IOC_OPEN_BY_FID reports the attributes of the file an identifier names
// (opening nothing for the caller), FLR_IOC_READLINK reads a link by
// identifier.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "CanonicalPath.h"
#include "CommandHandlers.h"
#include "FileIdentity.h"
#include "FileLookup.h"
#include "PseudoFileSystems.h"

namespace vidersim {

namespace {

std::string typeNameOf(const char* path)
{
    struct statfs type {};
    return ::statfs(path, &type) == 0 ? fileSystemTypeName(type.f_type) : std::string("the file system");
}

int identificationRefused(int error, const char* path, const std::string& lookup, CommandCall& call)
{
    if (error == -EOPNOTSUPP) {
        return call.refuse(EOPNOTSUPP, "%s cannot find files by identifier", typeNameOf(lookup.c_str()).c_str());
    }
    if (error == -EOVERFLOW) {
        return call.refuse(EOVERFLOW, "the %s handle does not fit an identifier", typeNameOf(lookup.c_str()).c_str());
    }
    return call.refuse(-error, "cannot resolve %s", path);
}

// The kernel's fget() does not hand out O_PATH descriptors: the module
// answers EBADF for them as for a closed one.
bool isUsableDescriptor(int fd)
{
    const int flags = fd < 0 ? -1 : ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_PATH) == 0;
}

} // namespace

int getFid(ModelState& model, void* record, CommandCall& call)
{
    auto& args = *static_cast<flr_get_fid_args*>(record);
    if (args.flag > 1) {
        return call.refuse(EINVAL, "flag is %u, not 0 or 1", static_cast<unsigned int>(args.flag));
    }
    const bool follow = args.flag == 1;
    ResolvedPath resolved;
    if (const int error = resolvePathField(args.path, sizeof(args.path), follow, resolved, call); error != 0) {
        return error;
    }
    // Known from now on, so READLINK can reach it by its identifier.
    FileSystem* fileSystem = nullptr;
    if (const int error = model.fileSystems.remember(resolved, follow, fileSystem); error != 0) {
        return error;
    }
    vider_fid fid{};
    if (const int error = identifyPath(AT_FDCWD, resolved.lookup.c_str(), follow, fid); error != 0) {
        return identificationRefused(error, args.path, resolved.lookup, call);
    }
    args.fid = fid;
    model.index.remember(fid, canonicalPathOf(resolved.lookup, follow));
    return 0;
}

int openByFid(ModelState& model, void* record, CommandCall& call)
{
    auto& args = *static_cast<flr_open_by_fid_args*>(record);
    const int fd = args.fd < 0 ? -1 : call.caller().descriptor(args.fd);
    if (!isUsableDescriptor(fd)) {
        return call.refuse(EBADF, "descriptor %d is not open", args.fd);
    }
    UniqueFd found;
    if (const int error = findFile(fd, args.fid, model.index, found, call); error != 0) {
        return error;
    }
    struct stat status {};
    if (::fstat(found.get(), &status) != 0) {
        return -errno;
    }
    args.ino = status.st_ino;
    args.mode = static_cast<__s32>(status.st_mode);
    args.uid = static_cast<__s32>(status.st_uid);
    args.gid = static_cast<__s32>(status.st_gid);
    args.size = status.st_size;
    args.rdev = status.st_rdev;
    args.nlink = static_cast<__s32>(status.st_nlink);
    args.atime = status.st_atim.tv_sec;
    args.mtime = status.st_mtim.tv_sec;
    args.ctime = status.st_ctim.tv_sec;
    return 0;
}

// A link that is gone is answered with ENOENT, as readlink() answers for a
// missing path; a file that is no link with EINVAL, as readlink() does.
int readLink(ModelState& model, void* record, CommandCall& call)
{
    auto& args = *static_cast<flr_readlink_args*>(record);
    FileSystem* fileSystem = model.fileSystems.find(args.fs_id);
    if (fileSystem == nullptr) {
        return call.refuse(ENOENT, "no file system %llu is known", static_cast<unsigned long long>(args.fs_id));
    }
    UniqueFd found;
    if (const int error = findFile(fileSystem->descriptor.get(), args.fid, model.index, found, call); error != 0) {
        return error == -ESTALE ? -ENOENT : error;
    }
    struct stat status {};
    if (::fstat(found.get(), &status) != 0) {
        return -errno;
    }
    if (!S_ISLNK(status.st_mode)) {
        return call.refuse(EINVAL, "the file is not a symbolic link");
    }
    // One byte more than the field: a text that fills it leaves no room for
    // the NUL and is refused.
    char target[VIDER_LINK_TARGET_SIZE + 1];
    const ssize_t length = ::readlinkat(found.get(), "", target, sizeof(target));
    if (length < 0) {
        return -errno;
    }
    if (static_cast<std::size_t>(length) >= sizeof(args.target)) {
        return call.refuse(ENAMETOOLONG, "the link text is longer than the target field");
    }
    std::memset(args.target, 0, sizeof(args.target));
    std::memcpy(args.target, target, static_cast<std::size_t>(length));
    return 0;
}

} // namespace vidersim
