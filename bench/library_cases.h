// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLR_BENCH_LIBRARY_CASES_H
#define FLR_BENCH_LIBRARY_CASES_H

// Every method of FlrDriver as a pair of calls that send the same command
// with the same record bytes: the library's method, and a careful
// hand-written call that fills the record itself and issues ioctl directly.
// Both run against one SyscallDevice, so their difference is what the
// library adds on top of the bare command.

#include <sys/stat.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "FlrDriver.h"

namespace flrbench {

// What a case runs against: the library's handle and the hand-written side's
// own descriptor on the same device, and the arguments of the calls.
struct Session {
    FlrDriver* driver = nullptr;
    int fd = -1;
    const char* path = "";
    // Texts come from the session, as a caller's would from elsewhere: a
    // literal would let the compiler fold the hand-written copy away.
    const char* snapText = "";
    const char* stubText = "";
    fsf_fid fid{};
    int statFd = -1; // a descriptor for openByFID to describe
    struct stat attributes {};
    // Each side reads the journal into a block of its own, grown beforehand.
    void* libraryBuffer = nullptr;
    int libraryCapacity = 0;
    void* baselineBuffer = nullptr;
    int baselineCapacity = 0;
};

using CaseCall = void (*)(Session&);

struct MethodCase {
    const char* method;
    std::size_t pathLength; // 0: the method takes no path
    CaseCall library;
    CaseCall baseline;
};

// The lengths every path method is measured at: short, typical, the longest
// the record carries.
inline constexpr std::size_t kPathLengths[] = {16, 256, 2047};

// Size of the journal entry pending on every read.
inline constexpr std::size_t kJournalEntrySize = 320;

// Every method, path methods once per length.
std::vector<MethodCase> methodCases();

// "method" or "method/length".
std::string caseName(const MethodCase& methodCase);

// A path of `length` bytes, as a caller would name a deep file.
std::string pathOfLength(std::size_t length);

// Installs the device, opens the library's handle and the hand-written side's
// descriptor, grows both journal buffers; undoes all of it when destroyed.
class Bench {
public:
    Bench();
    ~Bench();
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    // The session with its path set to `length` bytes (kept by the Bench).
    Session& session(std::size_t pathLength);

private:
    std::unique_ptr<FlrDriver> driver_;
    Session session_;
    std::vector<std::string> paths_;
};

// Keeps a result alive without costing more than a register move.
template <typename T>
inline void keep(const T& value)
{
    asm volatile("" : : "r,m"(value) : "memory");
}

} // namespace flrbench

#endif
