// SPDX-License-Identifier: LGPL-2.1-or-later
#include "PathField.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace vidersim {

int resolvePathField(const char* field, std::size_t width, bool follow, ResolvedPath& resolved, CommandCall& call)
{
    if (::strnlen(field, width) == width) {
        return call.refuse(ENAMETOOLONG, "the path field is not NUL-terminated");
    }
    if (field[0] == '\0') {
        return call.refuse(ENOENT, "the path is empty");
    }
    resolved.path = field;
    const bool relative = field[0] != '/';
    if (const int error = call.caller().lookupStart(relative, resolved.start); error != 0) {
        return call.refuse(-error, "cannot reach the caller's %s", relative ? "working directory" : "root");
    }
    // Through the descriptor's own entry in /proc: the lookup goes on from
    // the directory it holds, whatever its name is now, as the kernel's
    // goes on from the caller's.
    resolved.lookup = resolved.start ? "/proc/self/fd/" + std::to_string(resolved.start.get()) +
                                           (relative ? "/" : "") + field
                                     : std::string(field);
    if (::fstatat(AT_FDCWD, resolved.lookup.c_str(), &resolved.status, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        return call.refuse(error, "cannot resolve %s", field);
    }
    return 0;
}

} // namespace vidersim
