// SPDX-License-Identifier: LGPL-2.1-or-later
#include "DescriptorLimit.h"

namespace vidersim::daemon {

// A failed getrlimit answers RLIM_INFINITY. When soft already equals hard, it returns without
// calling setrlimit.
rlim_t raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return RLIM_INFINITY;
    }
    if (limit.rlim_cur == limit.rlim_max) {
        return limit.rlim_cur;
    }
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    return ::setrlimit(RLIMIT_NOFILE, &raised) == 0 ? raised.rlim_cur : limit.rlim_cur;
}

} // namespace vidersim::daemon
