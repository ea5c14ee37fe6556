// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OX_CRITICAL_SECTION_H_H
#define OX_CRITICAL_SECTION_H_H

#include <mutex>

#include "OxExport.h"

// The platform's lock object. Owners create and destroy it; entering and
// leaving it are offered for completeness.
class OX_EXPORT OxCriticalSectionH {
public:
    OxCriticalSectionH();
    ~OxCriticalSectionH();

    OxCriticalSectionH(const OxCriticalSectionH&) = delete;
    OxCriticalSectionH& operator=(const OxCriticalSectionH&) = delete;

    void enter();
    void leave();

    // How many lock objects exist right now: lets tests prove that owners
    // release what they allocate.
    static long liveCount() noexcept;

private:
    std::mutex mutex_;
};

#endif
