// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Locations.h"

#include <unistd.h>

#include <climits>

namespace vidersim::tools {
namespace {

bool executable(const std::string& path) { return !path.empty() && ::access(path.c_str(), X_OK) == 0; }
bool readable(const std::string& path) { return !path.empty() && ::access(path.c_str(), R_OK) == 0; }

} // namespace

std::string ownDirectory()
{
    char path[PATH_MAX];
    const ssize_t size = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (size <= 0) {
        return "";
    }
    const std::string self(path, static_cast<std::size_t>(size));
    const std::size_t slash = self.rfind('/');
    return slash == std::string::npos ? "" : self.substr(0, slash);
}

std::string findInterposer()
{
    const std::string here = ownDirectory();
    if (!here.empty()) {
        for (const char* relative : {VIDERSIM_INSTALLED_INTERPOSER, "../lib/vider/libvider-preload.so",
                                     "../lib64/vider/libvider-preload.so"}) {
            const std::string candidate = here + "/" + relative;
            if (readable(candidate)) {
                return candidate;
            }
        }
    }
    return readable(VIDERSIM_BUILD_INTERPOSER) ? VIDERSIM_BUILD_INTERPOSER : "";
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
    return "viderd";
}

} // namespace vidersim::tools
