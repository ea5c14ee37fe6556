// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLR_BENCH_LIBRARY_TABLE_H
#define FLR_BENCH_LIBRARY_TABLE_H

// Collects the timings of the side-by-side benchmarks as they are reported
// and prints, per method, the library's time, the hand-written call's time
// and their difference as a share of one bare system call.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace flrbench {

// Benchmark names: "<side>/<case>", and the bare system call alone.
inline constexpr char kLibrarySide[] = "library";
inline constexpr char kBaselineSide[] = "baseline";
inline constexpr char kSystemCallName[] = "syscall/getppid";

// The console output as usual, plus every repetition's CPU time per
// iteration (ns), or the median the benchmark library computed when only
// aggregates are reported, kept by benchmark name.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& reports) override;

    // Median over the repetitions of `name`; negative when it did not run.
    double median(const std::string& name) const;

private:
    std::map<std::string, std::vector<double>> samples_;
    std::map<std::string, double> medians_;
};

// Prints the table for `caseNames` (those that ran on both sides) and returns
// how many exceed `limitPercent` of a bare system call (none when the limit
// is negative, which means no limit was asked for).
int printTable(std::FILE* out, const CollectingReporter& reporter, const std::vector<std::string>& caseNames,
               double limitPercent);

} // namespace flrbench

#endif
