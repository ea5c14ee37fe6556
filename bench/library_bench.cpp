// SPDX-License-Identifier: LGPL-2.1-or-later
// The library against the bare system call: every method of FlrDriver next to
// a hand-written ioctl that sends the same record bytes, both against a
// device that makes one real system call per command, and that system call
// alone. Prints a table of the medians at the end.
//
//   library_bench [benchmark flags] [--limit_percent=P]
//
// With --limit_percent the program exits 1 when any method's difference from
// its hand-written call exceeds P percent of one bare system call.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "library_cases.h"
#include "library_device.h"
#include "library_table.h"

namespace {

constexpr char kLimitFlag[] = "--limit_percent=";

void registerSide(flrbench::Bench& bench, const flrbench::MethodCase& methodCase, const char* side,
                  flrbench::CaseCall call)
{
    const std::string name = std::string(side) + '/' + flrbench::caseName(methodCase);
    const std::size_t pathLength = methodCase.pathLength;
    benchmark::RegisterBenchmark(name.c_str(), [&bench, pathLength, call](benchmark::State& state) {
        flrbench::Session& session = bench.session(pathLength);
        for (auto _ : state) {
            call(session);
        }
    });
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    double limitPercent = -1.0;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kLimitFlag, std::strlen(kLimitFlag)) == 0) {
            limitPercent = std::strtod(argv[i] + std::strlen(kLimitFlag), nullptr);
        } else {
            std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
            return 2;
        }
    }

    flrbench::Bench bench;
    benchmark::RegisterBenchmark(flrbench::kSystemCallName, [](benchmark::State& state) {
        for (auto _ : state) {
            flrbench::keep(flrbench::bareSystemCall());
        }
    });
    std::vector<std::string> names;
    for (const flrbench::MethodCase& methodCase : flrbench::methodCases()) {
        registerSide(bench, methodCase, flrbench::kLibrarySide, methodCase.library);
        registerSide(bench, methodCase, flrbench::kBaselineSide, methodCase.baseline);
        names.push_back(flrbench::caseName(methodCase));
    }

    flrbench::CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const int exceeding = flrbench::printTable(stdout, reporter, names, limitPercent);
    benchmark::Shutdown();
    if (exceeding > 0) {
        std::printf("%d method(s) above %.1f%% of a bare system call\n", exceeding, limitPercent);
        return 1;
    }
    return 0;
}
