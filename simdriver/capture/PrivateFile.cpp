// SPDX-License-Identifier: LGPL-2.1-or-later
#include "PrivateFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace vidersim {

int openPrivateFile(const std::function<bool(int)>& accept)
{
    std::vector<std::string> directories;
    for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* value = std::getenv(variable);
        // Only absolute values are tried; a relative one would resolve against the working
        // directory.
        if (value != nullptr && value[0] == '/') {
            directories.emplace_back(value);
        }
    }
    directories.emplace_back("/dev/shm");
    directories.emplace_back("/tmp");
    for (const std::string& directory : directories) {
        // With O_TMPFILE the path names the directory and an unnamed file is made in it; where the
        // file system refuses, the next directory is tried.
        const int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) {
            continue;
        }
        if (accept(fd)) {
            return fd;
        }
        ::close(fd);
    }
    return -1;
}

} // namespace vidersim
