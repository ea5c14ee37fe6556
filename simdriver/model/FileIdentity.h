// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_FILE_IDENTITY_H
#define VIDERSIM_FILE_IDENTITY_H

// The driver's file identifier, vider_fid, made in user space: the file
// system's device number (st_dev) and the file system's export handle, the
// one name_to_handle_at() gives and fanotify reports. The kernel test module
// builds the same handle with exportfs_encode_fh(), so a program sees the
// same identifiers from both drivers.

#include <fcntl.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "vider_protocol.h"

namespace vidersim {

// The identifier of `path` (relative to `directoryFd`, or AT_FDCWD), of the
// final symbolic link itself unless `follow`. 0, or a negated errno:
// EOVERFLOW for a handle longer than the identifier holds, EOPNOTSUPP for a
// file system that cannot find files by handle, or the lookup's error.
int identifyPath(int directoryFd, const char* path, bool follow, vider_fid& fid);

// The identifier of an open descriptor (any kind, O_PATH included).
int identifyDescriptor(int fd, vider_fid& fid);

// An identifier from a handle that the kernel reported (fanotify) for a file
// on the file system `dev`. False when the handle does not fit.
bool identifierFromHandle(std::uint64_t dev, const struct file_handle& handle, vider_fid& fid);

// The kernel handle an identifier carries, for open_by_handle_at(). False
// when the identifier is not one this driver hands out (reserved bits set,
// no words, too many words).
struct HandleBuffer {
    alignas(struct file_handle) unsigned char bytes[sizeof(struct file_handle) + VIDER_FID_HANDLE_WORDS * 4];
    struct file_handle* handle() { return reinterpret_cast<struct file_handle*>(bytes); }
};
bool handleOfIdentifier(const vider_fid& fid, HandleBuffer& buffer);

inline bool sameIdentifier(const vider_fid& a, const vider_fid& b)
{
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

inline bool isZeroIdentifier(const vider_fid& fid)
{
    static const vider_fid zero{};
    return sameIdentifier(fid, zero);
}

// "dev:type:words:hex" for messages and logs.
std::string describeIdentifier(const vider_fid& fid);

} // namespace vidersim

#endif
