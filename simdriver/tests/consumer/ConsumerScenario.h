// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_TESTS_CONSUMER_SCENARIO_H
#define VIDERSIM_TESTS_CONSUMER_SCENARIO_H

// What a backup, replication or indexing tool does with the journal: keep a
// map from file identifier to (directory identifier, name), replay every
// entry onto it, and trust it to describe the tree. Here several processes
// make a seeded random mix of changes in a captured directory while the
// journal is read, and the map the entries build is compared with the tree
// walked with getFID: paths, file or directory, identifiers.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <FlrDriver.h>

namespace consumer {

struct Workload {
    std::uint32_t seed = 1;   // process i uses seed + i; the writer seed + processes
    int processes = 4;
    int operationsPerProcess = 750;
    bool unrelatedWriter = false; // one more process changing files beside the tree, on its file system
    // Called once every process is started: what the reader's side starts
    // beside the changes (a thread, say) is not copied into the processes.
    std::function<void()> started;
};

struct Outcome {
    std::vector<std::string> differences; // empty: the map is the tree
    std::size_t entries = 0;              // journal entries read, the unrelated writer's included
    std::size_t overflows = 0;
    std::size_t filesInTree = 0;
    double seconds = 0;                   // from the first change to the last entry read
};

// "seed 7, 4 processes x 750 operations, with an unrelated writer"
std::string describe(const Workload& workload);

// Runs `workload` in `root`, an empty directory on a file system captured
// through `driver` since before (the journal drained), with the unrelated
// writer, if any, in `beside`, a directory outside `root` on the same file
// system. Reads the journal while the changes are made and until nothing is
// left, replays it and compares. Every process it starts has ended when it
// returns; a run that takes longer than a minute is stopped and reported.
Outcome runScenario(FlrDriver& driver, const std::string& root, const std::string& beside, const Workload& workload);

// What every test of the proof does with a fresh handle: capture `root`,
// drain what the journal held before, run `workload`, stop the capture.
Outcome captureAndRun(FlrDriver& driver, const std::string& root, const std::string& beside, const Workload& workload);

// The failure message: how many differences, the first 30 of them, and how
// to repeat the run.
std::string failureReport(const Outcome& outcome, const Workload& workload);

// FLR_CONSUMER_SEED when set (to repeat a run), else a random one.
std::uint32_t seedOfThisRun();

// A fresh directory for the scenario: under FLR_VMTEST_SCRATCH, else
// /dev/shm when writable, else TMPDIR or /tmp. Empty on failure.
std::string makeScratchDirectory();
// Removes `path` and everything below it.
void removeScratchDirectory(const std::string& path);

} // namespace consumer

#endif
