// SPDX-License-Identifier: LGPL-2.1-or-later
#include "SocketPath.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vidersim::wire {
namespace {

// The directory the system made for this user's runtime files: the user's
// own and closed to others, or it is not used.
bool isOwnRuntimeDirectory(const std::string& directory, uid_t uid)
{
    // lstat does not follow a symbolic link, so a link at /run/user/<uid> does not count. The mode
    // must have no group or other bits at all.
    struct stat status {};
    return ::lstat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == uid &&
           (status.st_mode & 077) == 0;
}

} // namespace

std::vector<std::string> userSocketPaths()
{
    const uid_t uid = ::geteuid();
    // Root gets one fixed system path and no fallback.
    if (uid == 0) {
        return {"/run/vider/viderd.sock"};
    }
    // For uid 1000: /run/user/1000/vider/viderd.sock first when the runtime directory qualifies,
    // then /tmp/vider-1000/viderd.sock.
    const std::string fallback = "/tmp/vider-" + std::to_string(uid) + "/viderd.sock";
    const std::string runtime = "/run/user/" + std::to_string(uid);
    if (isOwnRuntimeDirectory(runtime, uid)) {
        return {runtime + "/vider/viderd.sock", fallback};
    }
    return {fallback};
}

bool socketPathChosen()
{
    const char* chosen = std::getenv("VIDER_SOCKET");
    // An empty VIDER_SOCKET counts as unset.
    return chosen != nullptr && *chosen != '\0';
}

std::string defaultSocketPath()
{
    return socketPathChosen() ? std::string(std::getenv("VIDER_SOCKET")) : userSocketPaths().front();
}

std::string userDescription(uid_t uid)
{
    passwd entry {};
    passwd* found = nullptr;
    // Fixed 1024-byte buffer: an entry that does not fit makes getpwuid_r fail, and the uid is
    // shown without a name.
    char buffer[1024];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
        return std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
    }
    return "uid " + std::to_string(uid);
}

int prepareSocketDirectory(const std::string& socketPath, std::string& problem)
{
    const std::size_t slash = socketPath.rfind('/');
    // The directory part of the path: "viderd.sock" gives ".", "/viderd.sock" gives "/", and
    // "/tmp/vider-1000/viderd.sock" gives "/tmp/vider-1000".
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : socketPath.substr(0, slash);
    const std::string elsewhere = "; set VIDER_SOCKET (or --socket) to a path in a directory of your own, "
                                  "e.g. VIDER_SOCKET=$HOME/.viderd.sock";
    // mkdir makes only the last component. An existing directory passes here, since mode 0700 did
    // not necessarily apply to it, and it is checked below.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        const int error = errno;
        problem = "cannot create " + directory + ": " + std::strerror(error) + elsewhere;
        return -error;
    }
    struct stat status {};
    // lstat: a symbolic link planted in place of the directory is refused.
    if (::lstat(directory.c_str(), &status) != 0) {
        const int error = errno;
        problem = "cannot examine " + directory + ": " + std::strerror(error);
        return -error;
    }
    if (!S_ISDIR(status.st_mode)) {
        problem = directory + " is not a directory" + elsewhere;
        return -ENOTDIR;
    }
    if (status.st_uid != ::geteuid()) {
        problem = directory + " belongs to " + userDescription(status.st_uid) + ", not to you" + elsewhere;
        return -EPERM;
    }
    // Only write bits for group or others are refused. Read or search permission for them passes,
    // unlike in the runtime directory check.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        problem = directory + " is writable by group or others (chmod go-w " + directory + ")" + elsewhere;
        return -EPERM;
    }
    return 0;
}

} // namespace vidersim::wire
