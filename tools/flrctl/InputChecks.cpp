// SPDX-License-Identifier: LGPL-2.1-or-later
#include "InputChecks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include <vider_protocol.h>

#include "Identifiers.h"
#include "UsageError.h"

namespace flrctl {

void requireExistingPath(const std::string& path, bool follow)
{
    // An empty path is refused before stat, so it is reported as empty rather than with a system
    // error.
    if (path.empty()) {
        throw UsageError("the path is empty");
    }
    struct stat attributes {};
    const int result = follow ? ::stat(path.c_str(), &attributes) : ::lstat(path.c_str(), &attributes);
    // Only ENOENT and ENOTDIR are refused. Any other failure, such as EACCES, falls through
    // without an error.
    if (result < 0 && (errno == ENOENT || errno == ENOTDIR)) {
        throw UsageError(path + ": " + std::strerror(errno));
    }
}

void requireDriverPath(const std::string& path, bool follow)
{
    // Length is checked before existence, so an over-long path is reported as too long even if it
    // exists.
    requireTextFits(path, VIDER_PATH_SIZE, "PATH");
    requireExistingPath(path, follow);
}

void requireTextFits(const std::string& text, std::size_t fieldSize, const char* what)
{
    // The NUL needs a byte of the field, so with a field of 128 bytes a 128-byte text is refused
    // and 127 bytes fit.
    if (text.size() >= fieldSize) {
        throw UsageError(std::string(what) + " is " + std::to_string(text.size()) + " bytes; at most " +
                         std::to_string(fieldSize - 1) + " fit in the driver's field");
    }
    // An embedded NUL would end the text early once it is passed on as a C string.
    if (text.find('\0') != std::string::npos) {
        throw UsageError(std::string(what) + " holds a NUL byte");
    }
}

// The whole file is read into memory, with 64 KiB chunks taken from the descriptor.
std::vector<unsigned char> readDataFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw UsageError("cannot read data file " + path + ": " + std::strerror(errno));
    }
    std::vector<unsigned char> data;
    unsigned char chunk[65536];
    int error = 0;
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        // A read interrupted by a signal is retried rather than reported.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = errno;
            break;
        }
        if (got == 0) {
            break;
        }
        // Reading stops before the block would pass INT_MAX bytes, so memory never grows beyond
        // that. EFBIG is used as the marker for this case, and the descriptor is closed before
        // either error is thrown.
        if (data.size() + static_cast<std::size_t>(got) > static_cast<std::size_t>(INT_MAX)) {
            error = EFBIG;
            break;
        }
        data.insert(data.end(), chunk, chunk + got);
    }
    ::close(fd);
    if (error == EFBIG) {
        throw UsageError("data file " + path + " is larger than " + std::to_string(INT_MAX) + " bytes");
    }
    if (error != 0) {
        throw UsageError("cannot read data file " + path + ": " + std::strerror(error));
    }
    return data;
}

// The match is exact and case-sensitive, so "On" or "yes" is refused.
bool parseSwitch(const std::string& text, const std::string& what)
{
    if (text == "on" || text == "1") {
        return true;
    }
    if (text == "off" || text == "0") {
        return false;
    }
    throw UsageError(what + " must be 'on' or 'off', not '" + text + "'");
}

std::uint64_t fsIdFor(const std::optional<std::string>& fsText, const fsf_fid& fid)
{
    // --fs, when present, is taken even if it differs from the file system recorded in the
    // identifier.
    return fsText ? parseFsId(*fsText) : fsIdOfFid(fid);
}

} // namespace flrctl
