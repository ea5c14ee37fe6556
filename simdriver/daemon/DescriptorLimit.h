// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_DESCRIPTOR_LIMIT_H
#define VIDERSIM_DESCRIPTOR_LIMIT_H

// Every client holds one of the daemon's descriptors for as long as it is
// connected, so the daemon serves as many clients at once as its descriptor
// limit allows. The soft limit most sessions start with (1024) is a
// safeguard for programs that still use select(); the daemon does not, and
// takes the hard limit, as long-running services do.

#include <sys/resource.h>

namespace vidersim::daemon {

// Raises the soft RLIMIT_NOFILE to the hard one. The limit in force
// afterwards (unchanged when it could not be raised).
rlim_t raiseDescriptorLimit();

} // namespace vidersim::daemon

#endif
