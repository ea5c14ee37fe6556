// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_PATH_FIELD_H
#define VIDERSIM_PATH_FIELD_H

// A path field of a request record, looked up as the module looks it up: the
// field must hold its terminating NUL (the driver never reads past a field),
// must not be empty, and the lookup's errors are answered as stat() gives
// them.

#include <sys/stat.h>

#include <cstddef>

#include "CommandCall.h"

namespace vidersim {

struct ResolvedPath {
    const char* path = nullptr; // the field's text
    struct stat status {};      // of the final link itself unless followed
};

// 0, or a negated errno with the reason explained in `call`.
int resolvePathField(const char* field, std::size_t width, bool follow, ResolvedPath& resolved, CommandCall& call);

} // namespace vidersim

#endif
