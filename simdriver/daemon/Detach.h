// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_DETACH_H
#define VIDERSIM_DETACH_H

namespace vidersim::daemon {

// Daemonises: two forks and setsid, so the daemon has no controlling
// terminal and is nobody's child; standard input and output and error go to
// /dev/null. True in the daemon; false in the original process once the
// daemon exists (it then reports readiness and exits), and also there when
// forking failed (`failed` set).
bool detach(bool& failed);

} // namespace vidersim::daemon

#endif
