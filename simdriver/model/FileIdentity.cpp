// SPDX-License-Identifier: LGPL-2.1-or-later
#include "FileIdentity.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

namespace vidersim {

namespace {

// Room for any handle the kernel may give (MAX_HANDLE_SZ), so that a long
// one is told apart from a failure and refused as too long.
constexpr std::size_t kLargestHandle = 128;

// Room for the header plus kLargestHandle handle bytes, aligned so that the cast in handle()
// yields a properly aligned file_handle. It is used only to ask the kernel. HandleBuffer holds no
// more than a vider_fid can carry.
struct AnyHandle {
    alignas(struct file_handle) unsigned char bytes[sizeof(struct file_handle) + kLargestHandle];
    struct file_handle* handle() { return reinterpret_cast<struct file_handle*>(bytes); }
};

// Reads the st_dev of the object the handle describes. AT_SYMLINK_NOFOLLOW stats a final link
// itself when not following, and an empty path adds AT_EMPTY_PATH so the descriptor itself is
// stat'ed. Returns 0 or a negated errno.
int deviceOf(int directoryFd, const char* path, bool follow, std::uint64_t& dev)
{
    struct stat st {};
    const int flags = (follow ? 0 : AT_SYMLINK_NOFOLLOW) | (path[0] == '\0' ? AT_EMPTY_PATH : 0);
    if (::fstatat(directoryFd, path, &st, flags) != 0) {
        return -errno;
    }
    dev = st.st_dev;
    return 0;
}

int identify(int directoryFd, const char* path, int flags, bool follow, vider_fid& fid)
{
    AnyHandle buffer{};
    struct file_handle* handle = buffer.handle();
    // name_to_handle_at reads handle_bytes as the room available and writes back the handle's real
    // length.
    handle->handle_bytes = kLargestHandle;
    int mountId = 0;
    if (::name_to_handle_at(directoryFd, path, handle, &mountId, flags) != 0) {
        return errno == EOVERFLOW ? -EOVERFLOW : -errno;
    }
    std::uint64_t dev = 0;
    // The device is taken after the handle. Both are needed, and either failure is returned
    // without touching fid.
    if (const int error = deviceOf(directoryFd, path, follow, dev); error != 0) {
        return error;
    }
    // A handle the kernel gave but the identifier cannot hold (too long, or a type above 0xff) is
    // reported as EOVERFLOW.
    return identifierFromHandle(dev, *handle, fid) ? 0 : -EOVERFLOW;
}

} // namespace

int identifyPath(int directoryFd, const char* path, bool follow, vider_fid& fid)
{
    fid = vider_fid{};
    // The same follow choice goes to name_to_handle_at (AT_SYMLINK_FOLLOW) and to fstatat, so the
    // handle and the device come from one object.
    return identify(directoryFd, path, follow ? AT_SYMLINK_FOLLOW : 0, follow, fid);
}

int identifyDescriptor(int fd, vider_fid& fid)
{
    fid = vider_fid{};
    // The empty path with AT_EMPTY_PATH makes both calls act on fd itself.
    return identify(fd, "", AT_EMPTY_PATH, true, fid);
}

bool identifierFromHandle(std::uint64_t dev, const struct file_handle& handle, vider_fid& fid)
{
    // Cleared first, so a refused handle leaves a zero identifier and unused handle words stay
    // zero, which the memcmp in sameIdentifier depends on.
    fid = vider_fid{};
    const unsigned int bytes = handle.handle_bytes;
    // handle_words counts 32-bit words, so the length must be a positive multiple of 4 that is no
    // longer than fid.handle. For example, 8 bytes gives handle_words 2, and 6 bytes is refused.
    if (bytes == 0 || bytes % 4 != 0 || bytes > sizeof(fid.handle) || handle.handle_type < 0 ||
        handle.handle_type > 0xff) {
        return false;
    }
    fid.dev = dev;
    fid.handle_type = static_cast<__u8>(handle.handle_type);
    fid.handle_words = static_cast<__u8>(bytes / 4);
    std::memcpy(fid.handle, handle.f_handle, bytes);
    return true;
}

bool handleOfIdentifier(const vider_fid& fid, HandleBuffer& buffer)
{
    // Refuses what identifierFromHandle never produces. The upper bound keeps the copy below
    // within HandleBuffer.
    if (fid.reserved != 0 || fid.handle_words == 0 || fid.handle_words > VIDER_FID_HANDLE_WORDS) {
        return false;
    }
    struct file_handle* handle = buffer.handle();
    // For example, handle_words 3 gives handle_bytes 12.
    handle->handle_bytes = fid.handle_words * 4U;
    handle->handle_type = fid.handle_type;
    std::memcpy(handle->f_handle, fid.handle, handle->handle_bytes);
    return true;
}

std::string describeIdentifier(const vider_fid& fid)
{
    char text[96];
    // The hex part always shows the first three handle words, whatever handle_words says. At most
    // about 53 characters are written, well within the 96.
    std::snprintf(text, sizeof(text), "%llu:%u:%u:%08x%08x%08x", static_cast<unsigned long long>(fid.dev),
                  fid.handle_type, fid.handle_words, fid.handle[0], fid.handle[1], fid.handle[2]);
    return text;
}

} // namespace vidersim
