// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_PRIVATE_FILE_H
#define VIDERSIM_PRIVATE_FILE_H

// A file only this process uses, to mark a notification queue's order by
// changing it: unnamed where the file system allows, so that nothing is
// left behind. Internal to the capture library.

#include <functional>

namespace vidersim {

// Opens an unnamed private file (O_TMPFILE, read-write) in the first of the
// user's runtime directory, TMPDIR, /dev/shm and /tmp where `accept` (given
// the descriptor) takes it; a refused one is closed. The descriptor, or -1.
int openPrivateFile(const std::function<bool(int)>& accept);

} // namespace vidersim

#endif
