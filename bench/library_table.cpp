// SPDX-License-Identifier: LGPL-2.1-or-later
#include "library_table.h"

#include <algorithm>

namespace flrbench {

void CollectingReporter::ReportRuns(const std::vector<Run>& reports)
{
    // Process CPU time, kernel time included: on a shared machine the wall
    // clock also counts the time the benchmark waited for a core, which has
    // nothing to do with either side. Adjusted to the benchmark's unit, ns.
    for (const Run& run : reports) {
        if (run.error_occurred) {
            continue;
        }
        if (run.run_type == Run::RT_Iteration) {
            samples_[run.run_name.function_name].push_back(run.GetAdjustedCPUTime());
        } else if (run.aggregate_name == "median") {
            // Shown instead of the repetitions: the median is all there is.
            medians_[run.run_name.function_name] = run.GetAdjustedCPUTime();
        }
    }
    ConsoleReporter::ReportRuns(reports);
}

double CollectingReporter::median(const std::string& name) const
{
    if (const auto given = medians_.find(name); given != medians_.end()) {
        return given->second;
    }
    const auto found = samples_.find(name);
    if (found == samples_.end() || found->second.empty()) {
        return -1.0;
    }
    std::vector<double> values = found->second;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

int printTable(std::FILE* out, const CollectingReporter& reporter, const std::vector<std::string>& caseNames,
               double limitPercent)
{
    const double systemCall = reporter.median(kSystemCallName);
    if (systemCall <= 0.0) {
        std::fprintf(out, "\nno bare system call measured: no table\n");
        return 0;
    }
    std::fprintf(out, "\nmedians of CPU time, ns per call; share = (library - baseline) / one bare system call (%.1f ns)\n",
                 systemCall);
    std::fprintf(out, "%-24s %12s %12s %10s %8s%s\n", "method", "library", "baseline", "diff", "share",
                 limitPercent >= 0.0 ? "  target" : "");
    int exceeding = 0;
    for (const std::string& name : caseNames) {
        const double library = reporter.median(std::string(kLibrarySide) + '/' + name);
        const double baseline = reporter.median(std::string(kBaselineSide) + '/' + name);
        if (library < 0.0 || baseline < 0.0) {
            continue;
        }
        const double difference = library - baseline;
        const double share = 100.0 * difference / systemCall;
        const bool exceeds = limitPercent >= 0.0 && share > limitPercent;
        exceeding += exceeds ? 1 : 0;
        std::fprintf(out, "%-24s %12.1f %12.1f %10.1f %7.1f%%%s\n", name.c_str(), library, baseline, difference, share,
                     limitPercent < 0.0 ? "" : (exceeds ? "  OVER" : "  ok"));
    }
    return exceeding;
}

} // namespace flrbench
