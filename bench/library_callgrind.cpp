// SPDX-License-Identifier: LGPL-2.1-or-later
// Runs every side-by-side case a fixed number of times for callgrind: before
// each run the counters are zeroed, after it they are dumped under the
// case's name ("library <case>", "baseline <case>", "syscall"), so each dump
// holds exactly that loop. bench/callgrind.sh reads the dumps back.
//
//   valgrind --tool=callgrind library_callgrind [ITERATIONS]
//
// Outside valgrind the requests do nothing and the program just runs.

#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "library_cases.h"
#include "library_device.h"

namespace {

// Calls made before counting starts: the first calls resolve symbols and
// touch cold code, which is not what a call costs in a running program.
constexpr int kWarmUpCalls = 20;

template <typename Call>
void measure(const std::string& label, long iterations, Call call)
{
    for (int i = 0; i < kWarmUpCalls; ++i) {
        call();
    }
    CALLGRIND_ZERO_STATS;
    for (long i = 0; i < iterations; ++i) {
        call();
    }
    CALLGRIND_DUMP_STATS_AT(label.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    const long iterations = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000;
    if (iterations <= 0) {
        std::fprintf(stderr, "usage: %s [ITERATIONS]\n", argv[0]);
        return 2;
    }
    flrbench::Bench bench;
    measure("syscall", iterations, [] { flrbench::keep(flrbench::bareSystemCall()); });
    for (const flrbench::MethodCase& methodCase : flrbench::methodCases()) {
        flrbench::Session& session = bench.session(methodCase.pathLength);
        const std::string name = flrbench::caseName(methodCase);
        measure("library " + name, iterations, [&] { methodCase.library(session); });
        measure("baseline " + name, iterations, [&] { methodCase.baseline(session); });
    }
    return 0;
}
