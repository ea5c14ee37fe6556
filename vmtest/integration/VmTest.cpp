// SPDX-License-Identifier: LGPL-2.1-or-later
#include "VmTest.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace vmtest {

namespace {

// Builds the fixture's scratch directory from POSIX calls. It is made with mkdtemp under
// FLR_VMTEST_SCRATCH or /tmp, and the destructor removes the tree. Failures throw
// std::runtime_error with the errno text appended. commandFailure rebuilds the library's message
// for a refused ioctl so tests compare it exactly.
std::runtime_error systemError(const std::string& what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// nftw calls this for each entry. With FTW_DEPTH a directory's contents come before the directory,
// so remove() finds it empty. A nonzero return stops the walk.
int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    return ::remove(path);
}

} // namespace

std::string commandFailure(const char* command, int error)
{
    return std::string(command) + " ioctl() failed: " + std::strerror(error);
}

ScratchDirectory::ScratchDirectory()
{
    const char* base = std::getenv("FLR_VMTEST_SCRATCH");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/flr-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so it needs a writable, NUL-terminated copy of the
    // pattern.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        throw systemError("mkdtemp " + pattern);
    }
    path_ = name.data();
}

ScratchDirectory::~ScratchDirectory()
{
    ::nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string ScratchDirectory::writeFile(const std::string& name, const std::string& content) const
{
    const std::string file = at(name);
    // O_EXCL makes an existing name fail instead of being overwritten.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640);
    if (fd < 0) {
        throw systemError("create " + file);
    }
    const ssize_t written = ::write(fd, content.data(), content.size());
    ::close(fd);
    if (written != static_cast<ssize_t>(content.size())) {
        throw systemError("write " + file);
    }
    return file;
}

std::uint64_t ScratchDirectory::fsId() const
{
    struct stat st{};
    if (::stat(path_.c_str(), &st) != 0) {
        throw systemError("stat " + path_);
    }
    return st.st_dev;
}

} // namespace vmtest
