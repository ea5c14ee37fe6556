// SPDX-License-Identifier: LGPL-2.1-or-later
// consumer-rate: the consumer's scenario of the test suite (several
// processes making a seeded random mix of creates, writes, chmods, mkdirs,
// renames, unlinks and rmdirs; the journal replayed onto a map of
// identifier -> (directory, name) and compared with the tree), run larger,
// and the rate of changes the capture takes before its first overflow entry.
//   vider-sim build-bench/bench/consumer-rate [RUNS] [SEED]
// Part 1: RUNS scenarios of 4 processes x 5000 operations: operations per
// second from the first change to the last entry read, and differences.
// Part 2: 4 processes, each creating, writing and deleting files at a paced
// rate for one second while this process drains the journal; the pace
// doubles until an overflow entry comes or the processes cannot go faster.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <FlrDriver.h>
#include <vider_protocol.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ConsumerScenario.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kProcesses = 4;
constexpr int kScenarioOperations = 5000;
constexpr double kPacedSeconds = 1.0;
constexpr long kSlowestPace = 2000;     // changes per second per process, to start with
constexpr long kFastestPace = 1L << 22; // beyond any machine's
constexpr int kOperationsPerFile = 3;   // create, write (close), delete

void drainAll(FlrDriver& driver, void*& buffer, int& capacity)
{
    while (driver.getNextJournalEntry(buffer, capacity)) {
    }
}

// Files made, written and deleted at `pace` changes per second for the
// paced time; the number of changes made goes to `report`.
[[noreturn]] void pacedChanges(const std::string& directory, int process, long pace, int report)
{
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(kPacedSeconds);
    long changes = 0;
    while (Clock::now() < end) {
        const double due = std::chrono::duration<double>(Clock::now() - start).count() * static_cast<double>(pace);
        if (static_cast<double>(changes) > due) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        const std::string path = directory + "/p" + std::to_string(process) + "-" + std::to_string(changes % 64);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            (void)!::write(fd, "x", 1);
            ::close(fd);
        }
        ::unlink(path.c_str());
        changes += kOperationsPerFile;
    }
    (void)!::write(report, &changes, sizeof(changes));
    ::_exit(0);
}

struct PacedRun {
    long made = 0; // changes made, all processes
    long overflows = 0;
};

PacedRun pacedRun(FlrDriver& driver, const std::string& directory, long pace, void*& buffer, int& capacity)
{
    PacedRun run;
    int report[2];
    if (::pipe(report) != 0) {
        return run;
    }
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(report[0]);
            pacedChanges(directory, i, pace, report[1]);
        }
        children.push_back(child);
    }
    ::close(report[1]);
    std::size_t running = children.size();
    int quiet = 0;
    while (running > 0 || quiet < 3) {
        bool got = false;
        while (driver.getNextJournalEntry(buffer, capacity)) {
            got = true;
            vider_journal_entry header{};
            std::memcpy(&header, buffer, sizeof(header));
            run.overflows += header.kind == VIDER_ENTRY_OVERFLOW ? 1 : 0;
        }
        for (pid_t& child : children) {
            int status = 0;
            if (child > 0 && ::waitpid(child, &status, WNOHANG) == child) {
                child = -1;
                --running;
            }
        }
        quiet = running == 0 && !got ? quiet + 1 : 0;
        if (!got) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    long made = 0;
    while (::read(report[0], &made, sizeof(made)) == static_cast<ssize_t>(sizeof(made))) {
        run.made += made;
    }
    ::close(report[0]);
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    const std::uint32_t seed = argc > 2 ? static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10))
                                        : consumer::seedOfThisRun();
    FlrDriver driver;
    void* buffer = nullptr;
    int capacity = 0;

    std::printf("consumer scenario, %d processes x %d operations:\n", kProcesses, kScenarioOperations);
    for (int run = 0; run < runs; ++run) {
        const std::string scratch = consumer::makeScratchDirectory();
        const std::string root = scratch + "/tree";
        const std::string beside = scratch + "/beside";
        if (scratch.empty() || ::mkdir(root.c_str(), 0700) != 0 || ::mkdir(beside.c_str(), 0700) != 0) {
            std::perror("consumer-rate: scratch directory");
            return 1;
        }
        driver.startFS(root.c_str(), 0);
        drainAll(driver, buffer, capacity);
        consumer::Workload workload;
        workload.seed = seed + static_cast<std::uint32_t>(run * kProcesses);
        workload.processes = kProcesses;
        workload.operationsPerProcess = kScenarioOperations;
        const consumer::Outcome outcome = consumer::runScenario(driver, root, beside, workload);
        driver.stopFS(root.c_str(), 0);
        drainAll(driver, buffer, capacity);
        consumer::removeScratchDirectory(scratch);
        std::printf("  %s: %.0f operations per second, %zu entries, %zu files at the end, %zu differences%s\n",
                    consumer::describe(workload).c_str(), kProcesses * kScenarioOperations / outcome.seconds,
                    outcome.entries, outcome.filesInTree, outcome.differences.size(),
                    outcome.overflows > 0 ? " (overflow)" : "");
        for (std::size_t i = 0; i < outcome.differences.size() && i < 5; ++i) {
            std::printf("    %s\n", outcome.differences[i].c_str());
        }
    }

    std::printf("%d processes changing files at a pace, until the first overflow entry:\n", kProcesses);
    const std::string scratch = consumer::makeScratchDirectory();
    if (scratch.empty()) {
        std::perror("consumer-rate: scratch directory");
        return 1;
    }
    driver.startFS(scratch.c_str(), 0);
    drainAll(driver, buffer, capacity);
    long highestWithout = 0;
    for (long pace = kSlowestPace; pace <= kFastestPace; pace *= 2) {
        const PacedRun run = pacedRun(driver, scratch, pace, buffer, capacity);
        const double rate = static_cast<double>(run.made) / kPacedSeconds;
        std::printf("  asked %ld per second per process: made %.0f per second in all, %ld overflow entries\n", pace,
                    rate, run.overflows);
        if (run.overflows > 0) {
            break;
        }
        highestWithout = std::max(highestWithout, static_cast<long>(rate));
        if (rate < 0.8 * static_cast<double>(pace * kProcesses)) {
            std::printf("  the processes went no faster: no overflow at full speed\n");
            break;
        }
    }
    std::printf("highest rate without an overflow entry: %ld changes per second\n", highestWithout);
    driver.stopFS(scratch.c_str(), 0);
    drainAll(driver, buffer, capacity);
    std::free(buffer);
    consumer::removeScratchDirectory(scratch);
    return 0;
}
