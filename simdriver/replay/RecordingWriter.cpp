// SPDX-License-Identifier: LGPL-2.1-or-later
#include "RecordingWriter.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "RecordingFormat.h"

namespace vidersim::replay {
namespace {

// True only if a single write() took all of size; a call interrupted by a signal before writing
// anything is retried.
bool writeWhole(int fd, const void* bytes, std::size_t size)
{
    for (;;) {
        // With O_APPEND each write lands at the current end of file, so one call places the record
        // right after whatever other processes wrote.
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A part written cannot be completed by another write without
        // letting another process's record in between: it stays a torn tail.
        return written == static_cast<ssize_t>(size);
    }
}

} // namespace

bool RecordingWriter::open(const std::string& path, std::uint32_t fileFlags, std::string& problem)
{
    // With mode 0600 a new recording is readable and writable only by its owner. O_APPEND lets
    // several processes append without coordinating.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!fd) {
        problem = path + ": " + std::strerror(errno);
        return false;
    }
    // Processes starting at once agree on who writes the header.
    if (::flock(fd.get(), LOCK_EX) != 0) {
        problem = path + ": " + std::strerror(errno);
        return false;
    }
    // Under the lock, a size of zero means no process has written the header yet, so this one
    // writes it.
    struct stat status {};
    bool usable = ::fstat(fd.get(), &status) == 0;
    if (usable && status.st_size == 0) {
        const FileHeader header = makeFileHeader(fileFlags);
        usable = writeWhole(fd.get(), &header, sizeof header);
        fileFlags_ = fileFlags;
    } else if (usable) {
        FileHeader header{};
        // An existing file must start with the magic and this version; its own flags then take the
        // place of fileFlags.
        usable = ::pread(fd.get(), &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
                 std::memcmp(header.magic, kMagic, sizeof kMagic) == 0 && header.version == kVersion;
        fileFlags_ = header.flags;
    }
    ::flock(fd.get(), LOCK_UN);
    if (!usable) {
        problem = path + ": not a recording of version " + std::to_string(kVersion) + " to append to";
        return false;
    }
    // fd_ is set only on success, so append returns false until open has succeeded.
    fd_ = std::move(fd);
    return true;
}

bool RecordingWriter::append(const std::vector<unsigned char>& record)
{
    return fd_ && writeWhole(fd_.get(), record.data(), record.size());
}

} // namespace vidersim::replay
