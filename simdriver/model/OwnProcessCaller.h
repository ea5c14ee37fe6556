// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_OWN_PROCESS_CALLER_H
#define VIDERSIM_OWN_PROCESS_CALLER_H

// The caller of a command issued in this very process (the model running
// behind an interposed ioctl): its memory is this process's, reached through
// the kernel so bad addresses fail cleanly, and its descriptors are ours.

#include "CallerContext.h"

namespace vidersim {

class OwnProcessCaller : public CallerContext {
public:
    bool readMemory(std::uint64_t address, void* to, std::size_t size) override;
    bool writeMemory(std::uint64_t address, const void* from, std::size_t size) override;
    int descriptor(int callerFd) override;
};

} // namespace vidersim

#endif
