// SPDX-License-Identifier: LGPL-2.1-or-later
#include "TempTree.h"

#include <fcntl.h>
#include <ftw.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace vidersim::test {

namespace {

// Uses /dev/shm only when it is a tmpfs that this process can write to. Otherwise it uses TMPDIR
// when that is set and non-empty, and /tmp when it is not.
std::string baseDirectory()
{
    struct statfs sfs {};
    if (::statfs("/dev/shm", &sfs) == 0 && sfs.f_type == TMPFS_MAGIC && ::access("/dev/shm", W_OK) == 0) {
        return "/dev/shm";
    }
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir != nullptr && tmpdir[0] != '\0' ? tmpdir : "/tmp";
}

// With FTW_DEPTH, a directory arrives as FTW_DP after its contents, so rmdir finds it empty. Any
// failure returns -1, which stops the walk.
int removeOne(const char* path, const struct stat*, int type, struct FTW*)
{
    return (type == FTW_DP ? ::rmdir(path) : ::unlink(path)) == 0 ? 0 : -1;
}

} // namespace

// If mkdtemp fails, `root_` stays empty. If realpath fails, the directory just made is removed and
// `root_` also stays empty.
TempTree::TempTree()
{
    std::string pattern = baseDirectory() + "/vidersim-capture-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        return;
    }
    // Capture sources report paths with links resolved.
    char resolved[PATH_MAX];
    if (::realpath(name.data(), resolved) == nullptr) {
        ::rmdir(name.data());
        return;
    }
    root_ = resolved;
}

TempTree::~TempTree()
{
    if (!root_.empty()) {
        removeTree(root_);
    }
}

std::string TempTree::path(const std::string& relative) const
{
    return relative.empty() ? root_ : root_ + "/" + relative;
}

bool removeTree(const std::string& path)
{
    // FTW_PHYS does not follow links and FTW_MOUNT stays on one file system. 16 is the most
    // descriptors nftw may hold open.
    return ::nftw(path.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) == 0;
}

} // namespace vidersim::test
