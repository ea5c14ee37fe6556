// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_PATH_FIELD_H
#define VIDERSIM_PATH_FIELD_H

// A path field of a request record, looked up as the module looks it up: the
// field must hold its terminating NUL (the driver never reads past a field),
// must not be empty, and the lookup's errors are answered as stat() gives
// them. The lookup starts where the caller's would: a relative path from
// its working directory, an absolute one from its root.

#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "CommandCall.h"
#include "UniqueFd.h"

namespace vidersim {

struct ResolvedPath {
    const char* path = nullptr; // the field's text, as the caller gave it (for messages and entries)
    std::string lookup;         // the same file as this process reaches it: the text, or the text below `start`
    UniqueFd start;             // the caller's directory `lookup` goes through, held while it is used
    struct stat status {};      // of the final link itself unless followed
};

// 0, or a negated errno with the reason explained in `call`.
int resolvePathField(const char* field, std::size_t width, bool follow, ResolvedPath& resolved, CommandCall& call);

} // namespace vidersim

#endif
