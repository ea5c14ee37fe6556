// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_TESTS_SIM_TEST_H
#define VIDERSIM_TESTS_SIM_TEST_H

// Integration tests of the simulated driver. The program runs under
// vider-sim with a daemon of its own (see CMakeLists.txt), so every
// FlrDriver here reaches the daemon through the interposer, exactly as an
// unchanged program does. Scratch directories come from the integration
// tests of the test machine (VmTest.h), on FLR_VMTEST_SCRATCH.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "VmTest.h"

namespace simtest {

using vmtest::JournalEntry;
using vmtest::JournalReader;
using vmtest::ScratchDirectory;

// Runs `work` in a forked child and answers its exit status (0: `work`
// returned; 1: it threw; 128+N: killed by signal N).
inline int inChild(const std::function<void()>& work)
{
    const pid_t child = ::fork();
    if (child == 0) {
        int status = 0;
        try {
            work();
        } catch (...) {
            status = 1;
        }
        ::_exit(status);
    }
    if (child < 0) {
        return -1;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The change a file-change entry describes.
struct Change {
    std::uint32_t kind = 0;
    vider_fid fid{};
    vider_change detail{};
    std::string name;
    std::string newName;
};

inline Change changeOf(const JournalEntry& entry)
{
    Change change;
    change.kind = entry.kind;
    change.fid = entry.fid;
    change.detail = entry.change;
    change.name = entry.name;
    change.newName = entry.newName;
    return change;
}

inline bool isFileChange(std::uint32_t kind)
{
    return kind >= VIDER_ENTRY_CREATE && kind <= VIDER_ENTRY_ACCESS;
}

inline vider_fid identify(FlrDriver& driver, const std::string& path)
{
    return vmtest::asViderFid(driver.getFID(path.c_str(), false));
}

} // namespace simtest

#endif
