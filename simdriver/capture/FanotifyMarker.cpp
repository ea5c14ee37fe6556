// SPDX-License-Identifier: LGPL-2.1-or-later
#include "FanotifyMarker.h"

#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstring>

#include "PrivateFile.h"

namespace vidersim {

namespace {

// The file system and handle fanotify reports for `fd`'s file.
bool describe(int fd, FanotifyInfo& info)
{
    // The f_fsid from fstatfs is stored in the same form fanotify uses for the file system in its
    // identifier records, which is what lets matches compare the two.
    struct statfs sfs {};
    if (::fstatfs(fd, &sfs) != 0) {
        return false;
    }
    static_assert(sizeof(info.fsid) == sizeof(sfs.f_fsid), "statfs and fanotify name file systems alike");
    std::memcpy(info.fsid, &sfs.f_fsid, sizeof(info.fsid));
    info.hasFsid = true;
    struct {
        // Room for the fixed header plus kMaxBytes of handle. handle_bytes is set to that
        // capacity, so name_to_handle_at fails rather than writing past it for a larger handle.
        alignas(struct file_handle) unsigned char bytes[sizeof(struct file_handle) + ReportedHandle::kMaxBytes];
    } buffer{};
    struct file_handle* handle = reinterpret_cast<struct file_handle*>(buffer.bytes);
    handle->handle_bytes = ReportedHandle::kMaxBytes;
    int mountId = 0;
    // An empty path with AT_EMPTY_PATH names the file open on `fd` itself.
    if (::name_to_handle_at(fd, "", handle, &mountId, AT_EMPTY_PATH) != 0) {
        return false;
    }
    info.object.present = true;
    info.object.type = handle->handle_type;
    info.object.bytes = handle->handle_bytes;
    std::memcpy(info.object.data, handle->f_handle, handle->handle_bytes);
    return true;
}

} // namespace

FanotifyMarker::~FanotifyMarker()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool FanotifyMarker::open(int fanotifyFd)
{
    fd_ = openPrivateFile([&](int fd) {
        // self_ is filled before the mark is added. A FAN_ATTRIB mark on the file is what turns
        // queue's fchmod into a marker event.
        return describe(fd, self_) && ::fanotify_mark(fanotifyFd, FAN_MARK_ADD, FAN_ATTRIB, fd, nullptr) == 0;
    });
    return fd_ >= 0;
}

bool FanotifyMarker::queue()
{
    // fchmod raises an attribute event on the marked file. Before a successful open it returns
    // false without touching anything.
    return fd_ >= 0 && ::fchmod(fd_, 0600) == 0;
}

bool FanotifyMarker::matches(const FanotifyInfo& info) const
{
    // Events lacking a file system or an object handle never match. Handles compare by type,
    // length and bytes.
    return fd_ >= 0 && info.hasFsid && info.object.present && info.fsid[0] == self_.fsid[0] &&
           info.fsid[1] == self_.fsid[1] && info.object.type == self_.object.type &&
           info.object.bytes == self_.object.bytes &&
           std::memcmp(info.object.data, self_.object.data, info.object.bytes) == 0;
}

} // namespace vidersim
