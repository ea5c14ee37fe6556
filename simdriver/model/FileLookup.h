// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_FILE_LOOKUP_H
#define VIDERSIM_FILE_LOOKUP_H

// Finding the file an identifier names on a file system, as the module's
// exportfs lookup does: EXDEV for an identifier of another file system,
// ESTALE for one this driver never hands out and for a file that is gone
// (deleted files still held open included).

#include "CommandCall.h"
#include "IdentifierIndex.h"
#include "UniqueFd.h"
#include "vider_protocol.h"

namespace vidersim {

// Looks `fid` up on the file system of `mountFd`. On success `found` holds an
// O_PATH descriptor on the file (a final link not followed). Where the kernel
// refuses handles to this process, the path `index` remembers is used, if it
// still identifies as `fid`. 0, or a negated errno explained in `call`.
int findFile(int mountFd, const vider_fid& fid, IdentifierIndex& index, UniqueFd& found, CommandCall& call);

} // namespace vidersim

#endif
