// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_PROCESSES_H
#define VIDERSIM_PROCESSES_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace vidersim::tools {

// Starts `daemon --socket PATH --capture MODE --detach` and waits for it to
// report that it listens. True once it does, with the daemon's process id
// in `daemonPid`; else false, its reason already on standard error.
bool startDaemon(const std::string& daemon, const std::string& socketPath, const std::string& capture,
                 pid_t& daemonPid);

// Where a library goes in an LD_PRELOAD that already names others.
enum class PreloadPlace { Last, First };

// Runs `arguments` (program first, looked up in PATH) with `library` added to
// LD_PRELOAD at `place` and, unless `socketPath` is empty, VIDER_SOCKET set;
// waits for it. SIGINT, SIGTERM, SIGHUP and SIGQUIT sent to vider-sim go on
// to the program (a terminal's reach the program itself, as they reach its
// whole process group). Its exit status, 128 + the signal when a signal
// ended it, 127 when it could not be started.
int runPreloaded(const std::vector<std::string>& arguments, const std::string& library, PreloadPlace place,
                 const std::string& socketPath);

// The program under the interposer, reaching the daemon on `socketPath`.
int runUnderInterposer(const std::vector<std::string>& arguments, const std::string& interposer,
                       const std::string& socketPath);

} // namespace vidersim::tools

#endif
