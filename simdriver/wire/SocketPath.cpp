// SPDX-License-Identifier: LGPL-2.1-or-later
#include "SocketPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vidersim::wire {

std::string defaultSocketPath()
{
    const char* chosen = std::getenv("VIDER_SOCKET");
    if (chosen != nullptr && *chosen != '\0') {
        return chosen;
    }
    const uid_t uid = ::geteuid();
    if (uid == 0) {
        return "/run/vider/viderd.sock";
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0') {
        return std::string(runtime) + "/vider/viderd.sock";
    }
    return "/tmp/vider-" + std::to_string(uid) + "/viderd.sock";
}

int prepareSocketDirectory(const std::string& socketPath, std::string& problem)
{
    const std::size_t slash = socketPath.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : socketPath.substr(0, slash);
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        const int error = errno;
        problem = "cannot create " + directory + ": " + std::strerror(error);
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
        problem = directory + " is not a directory";
        return -ENOTDIR;
    }
    if (status.st_uid != ::geteuid()) {
        problem = directory + " is owned by another user";
        return -EPERM;
    }
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        problem = directory + " is writable by group or others";
        return -EPERM;
    }
    return 0;
}

} // namespace vidersim::wire
