// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_CALLER_CONTEXT_H
#define VIDERSIM_CALLER_CONTEXT_H

// What a command may reach of the process that sent it, as the kernel reaches
// it with copy_from_user, copy_to_user and fget: memory named by a record (the
// journal buffer, the TWRITE block) and a descriptor named by a record (the
// descriptor of FLR_IOC_OPEN_BY_FID), and the directories its paths are
// looked up from, as kern_path starts from the caller's working directory and
// root. In-process the caller is this process; behind the daemon, the
// connection stands for the client.

#include <cstddef>
#include <cstdint>

#include "UniqueFd.h"

namespace vidersim {

class CallerContext {
public:
    virtual ~CallerContext() = default;

    // Copies `size` bytes at the caller's `address` into `to`. False when any
    // of them cannot be read: the command answers EFAULT.
    virtual bool readMemory(std::uint64_t address, void* to, std::size_t size) = 0;

    // Copies `size` bytes to the caller's `address`. False when any of them
    // cannot be written: the command answers EFAULT and has no effect.
    virtual bool writeMemory(std::uint64_t address, const void* from, std::size_t size) = 0;

    // A descriptor, valid in this process until the command ends, open on
    // the same file as the caller's descriptor `callerFd`; -1 when the caller
    // has no such descriptor open (EBADF). The model never closes it.
    virtual int descriptor(int callerFd) = 0;

    // Where the caller's lookup of a path starts: its working directory for
    // a `relative` path, its root for an absolute one. Leaves `directory`
    // closed when that is where this process's own lookups start (the
    // caller is this process, or shares this process's root); else an
    // O_PATH descriptor on it. 0, or a negated errno when the caller's
    // directory cannot be reached.
    virtual int lookupStart(bool relative, UniqueFd& directory)
    {
        (void)relative;
        directory.reset();
        return 0;
    }
};

} // namespace vidersim

#endif
