// SPDX-License-Identifier: LGPL-2.1-or-later
#include "LastError.h"

#include <cstdio>
#include <cstring>

namespace vidersim {

void LastError::record(const char* command, const std::string& reason, int error)
{
    last_.flag = 1;
    // Stored as the positive errno: an answer of -ENOSPC records ENOSPC.
    last_.code = -error;
    // Cleared first so the bytes after the text are zeros; snprintf truncates a long reason to the
    // field and keeps its NUL.
    std::memset(last_.text, 0, sizeof(last_.text));
    if (!reason.empty()) {
        std::snprintf(last_.text, sizeof(last_.text), "%s: %s", command, reason.c_str());
    } else {
        std::snprintf(last_.text, sizeof(last_.text), "%s: error %d", command, -error);
    }
}

} // namespace vidersim
