// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_PROCESSES_H
#define VIDERSIM_PROCESSES_H

#include <string>
#include <vector>

namespace vidersim::tools {

// Starts `daemon --socket PATH --capture MODE --detach` and waits for it to
// report that it listens. True once it does; else false, its reason already
// on standard error.
bool startDaemon(const std::string& daemon, const std::string& socketPath, const std::string& capture);

// Where a library goes in an LD_PRELOAD that already names others.
enum class PreloadPlace { Last, First };

// Runs `arguments` (program first, looked up in PATH) with `library` added to
// LD_PRELOAD at `place` and, unless `socketPath` is empty, VIDER_SOCKET set;
// waits for it. Its exit status, 128 + the signal when a signal ended it, 127
// when it could not be started.
int runPreloaded(const std::vector<std::string>& arguments, const std::string& library, PreloadPlace place,
                 const std::string& socketPath);

// The program under the interposer, reaching the daemon on `socketPath`.
int runUnderInterposer(const std::vector<std::string>& arguments, const std::string& interposer,
                       const std::string& socketPath);

} // namespace vidersim::tools

#endif
