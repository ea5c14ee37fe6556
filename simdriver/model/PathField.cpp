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
    if (::fstatat(AT_FDCWD, field, &resolved.status, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        return call.refuse(error, "cannot resolve %s", field);
    }
    return 0;
}

} // namespace vidersim
