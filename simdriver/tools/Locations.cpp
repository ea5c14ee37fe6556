// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Locations.h"

#include <unistd.h>

#include <climits>

namespace vidersim::tools {
namespace {

// `access` checks against the real user and group, and an empty path is never accepted.
bool executable(const std::string& path) { return !path.empty() && ::access(path.c_str(), X_OK) == 0; }
bool readable(const std::string& path) { return !path.empty() && ::access(path.c_str(), R_OK) == 0; }

} // namespace

std::string ownDirectory()
{
    char path[PATH_MAX];
    // `readlink` does not add a nul. One byte is held back from the buffer, and the result's
    // length is taken from `size`.
    const ssize_t size = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (size <= 0) {
        return "";
    }
    const std::string self(path, static_cast<std::size_t>(size));
    const std::size_t slash = self.rfind('/');
    // The directory part of the path, or "" when the path has no slash.
    return slash == std::string::npos ? "" : self.substr(0, slash);
}

std::string findLibrary(const char* installedRelative, const char* name, const char* buildPath)
{
    const std::string here = ownDirectory();
    if (!here.empty()) {
        // Candidates relative to the executable, tried in this order: the installed location
        // first, then lib/vider and lib64/vider.
        const std::string conventional[] = {installedRelative, std::string("../lib/vider/") + name,
                                            std::string("../lib64/vider/") + name};
        for (const std::string& relative : conventional) {
            const std::string candidate = here + "/" + relative;
            if (readable(candidate)) {
                return candidate;
            }
        }
    }
    // The build tree is tried last, even when the executable's directory is unknown.
    return readable(buildPath) ? buildPath : "";
}

std::string findInterposer()
{
    return findLibrary(VIDERSIM_INSTALLED_INTERPOSER, "libvider-preload.so", VIDERSIM_BUILD_INTERPOSER);
}

std::string findDaemon()
{
    const std::string here = ownDirectory();
    if (!here.empty() && executable(here + "/viderd")) {
        return here + "/viderd";
    }
    if (executable(VIDERSIM_BUILD_DAEMON)) {
        return VIDERSIM_BUILD_DAEMON;
    }
    // A bare name, which `execvp` looks up in PATH.
    return "viderd";
}

} // namespace vidersim::tools
