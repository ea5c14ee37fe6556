// SPDX-License-Identifier: LGPL-2.1-or-later
// flrmirror SRC DST: keeps DST a replica of the tree SRC from the driver's
// journal alone, after one initial copy.
//
// Exit status: 0 done (or, with --check, the trees are the same); 1 --check
// found differences, or the capture was stopped while following; 2 a usage
// error; 3 the driver or the system refused.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include <FlrDriver.h>
#include <OxException.h>
#include <vider_entry.h>

#include "Replica.h"
#include "StateFile.h"
#include "StopSignals.h"
#include "TreeSync.h"

namespace {

constexpr int kDone = 0;
constexpr int kDifferent = 1;
constexpr int kUsage = 2;
constexpr int kFailed = 3;
// How long a follow waits before asking again when nothing is pending.
constexpr long kPollMilliseconds = 50;

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// With `create`, only the last path component is made, mode 0755, if missing. realpath resolves
// links and ".." so that the containment check in main compares real paths; any failure is a usage
// error, exit status 2.
std::string absolutePath(const std::string& path, bool create)
{
    if (create && ::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        throw UsageError("cannot create " + path + ": " + std::strerror(errno));
    }
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) {
        throw UsageError(path + ": " + std::strerror(errno));
    }
    struct stat status {};
    if (::stat(resolved, &status) != 0 || !S_ISDIR(status.st_mode)) {
        throw UsageError(path + " is not a directory");
    }
    return resolved;
}

// Containment by whole components: "/a/b" is within "/a" but "/ab" is not, and "/" holds every
// path.
bool within(const std::string& path, const std::string& root)
{
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            (root == "/" || path[root.size()] == '/'));
}

// The progress line, rewritten in place on a terminal at most five times a
// second; nothing elsewhere.
class Progress {
public:
    // Drawn only when standard error is a terminal; shown_ is decided once, here.
    explicit Progress(const flrmirror::Counters& counters) : counters_(counters), shown_(::isatty(2) == 1) {}
    void update(bool force = false)
    {
        if (!shown_) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        // The 200 ms gap gives at most five redraws a second; `force` skips the gap so the totals
        // after each batch are shown.
        if (!force && now - last_ < std::chrono::milliseconds(200)) {
            return;
        }
        last_ = now;
        // "\r" returns to the start of the same line, and the trailing spaces cover what a longer
        // earlier line left behind.
        std::fprintf(stderr, "\rflrmirror: %llu entries applied, %llu bytes copied, %llu resyncs   ",
                     static_cast<unsigned long long>(counters_.entriesApplied),
                     static_cast<unsigned long long>(counters_.bytesCopied),
                     static_cast<unsigned long long>(counters_.resyncs));
        drawn_ = true;
    }
    void end()
    {
        if (drawn_) {
            std::fputc('\n', stderr);
            drawn_ = false;
        }
    }

private:
    const flrmirror::Counters& counters_;
    bool shown_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_{};
};

struct Options {
    std::string src;
    std::string dst;
    std::string stateFile;
    bool once = false;
    bool follow = false;
    bool check = false;
};

// Each difference goes to standard output on its own line, followed by a summary line; the status
// is 1 if there is any difference.
int check(const flrmirror::TreeSync& tree)
{
    const std::vector<std::string> differences = tree.compare();
    for (const std::string& difference : differences) {
        std::cout << difference << '\n';
    }
    if (differences.empty()) {
        std::cout << "flrmirror: " << tree.src() << " and " << tree.dst() << " are the same\n";
        return kDone;
    }
    std::cout << "flrmirror: " << differences.size() << " difference" << (differences.size() == 1 ? "" : "s")
              << '\n';
    return kDifferent;
}

int mirror(const Options& options, flrmirror::TreeSync& tree, flrmirror::Counters& counters)
{
    struct stat status {};
    if (::stat(tree.src().c_str(), &status) != 0) {
        flrmirror::throwSystemError("cannot examine", tree.src(), errno);
    }
    // SRC's device number names its file system: it is stored in the state, compared when the
    // state is loaded, and given to injectSNAP.
    const std::uint64_t fsId = status.st_dev;
    FlrDriver driver;
    bool captureWasRunning = false;
    try {
        // EALREADY means the capture was already running, so the journal holds every change since
        // it started; only then can the saved directory map be used.
        driver.startFS(tree.src().c_str(), 0);
    } catch (const OxException& failure) {
        if (failure.code() != EALREADY) {
            throw;
        }
        captureWasRunning = true;
    }
    flrmirror::Replica replica(driver, tree, fsId, counters);
    Progress progress(counters);
    vider::JournalBuffer buffer;

    std::optional<flrmirror::State> state = flrmirror::loadState(options.stateFile);
    // The saved state is used only for the same SRC, DST and device number.
    const bool matches = state && state->src == tree.src() && state->dst == tree.dst() && state->fsId == fsId;
    // From here until a clean end, no state: a run that ends any other way
    // makes the next one compare the trees.
    ::unlink(options.stateFile.c_str());
    // Zero means no marker to wait for; injectSNAP sets it to the sequence number of the entry it
    // adds.
    unsigned long long marker = 0;
    // Catching up from the journal needs both a matching state and a capture that was running;
    // otherwise the whole tree is synced, counted as a resync when a state existed but the capture
    // had stopped.
    if (matches && captureWasRunning) {
        replica.setDirectories(std::move(state->directories));
    } else {
        if (matches) {
            std::cerr << "flrmirror: the capture was not running, so changes since the last run are not in the "
                         "journal: comparing the trees\n";
            ++counters.resyncs;
        }
        // Everything journaled after this marker happened after the copy
        // below began, and is replayed over it.
        driver.injectSNAP(fsId, "flrmirror: copy starts", static_cast<long>(::getpid()), &marker);
        replica.syncAll();
    }

    flrctl::catchStopSignals();
    // Entries are skipped until the injected SNAP entry, itself included, is read.
    bool markerSeen = marker == 0;
    while (true) {
        bool read = false;
        // Pending entries are drained one by one until none is left or a stop signal arrives.
        while (!flrctl::stopRequested() && driver.getNextJournalEntry(buffer.data(), buffer.capacity())) {
            read = true;
            const vider::EntryView entry = buffer.entry();
            // An entry that cannot be decoded leaves its change unknown, so the whole tree is
            // compared and synced.
            if (!entry) {
                std::cerr << "flrmirror: a journal entry that cannot be decoded (" << entry.reason() << ")\n";
                replica.resyncAll("an entry could not be read");
                continue;
            }
            if (!markerSeen) {
                // Entries before the marker are older than the copy.
                markerSeen = entry.kind() == VIDER_ENTRY_SNAP && entry.sequence() == marker;
                continue;
            }
            replica.apply(entry);
            progress.update();
            if (replica.captureStopped()) {
                // Later entries are not read, but the flush below still copies what the applied
                // entries touched.
                break;
            }
        }
        // Contents and attributes are copied once per drained batch rather than once per entry.
        replica.flush();
        progress.update(true);
        if (replica.captureStopped()) {
            progress.end();
            std::cerr << "flrmirror: the capture of " << tree.src()
                      << "'s file system was stopped: later changes are not journaled. Run flrmirror again to "
                         "compare the trees and start it again.\n";
            return kDifferent;
        }
        // Without --follow, the loop ends after a round that read nothing once the marker has been
        // seen, so a round that read entries is followed by another until the journal is empty.
        // With --follow, only a stop signal ends it.
        if (flrctl::stopRequested() || (!options.follow && !read && markerSeen)) {
            break;
        }
        // Sleeps only when the round found nothing, so a busy journal is read without pauses.
        if (!read) {
            flrctl::pauseBriefly(kPollMilliseconds);
        }
    }
    progress.end();
    // Reached after a normal end or a stop signal; the capture-stopped return and every exception
    // leave no state file.
    flrmirror::saveState(options.stateFile, flrmirror::State{tree.src(), tree.dst(), fsId, replica.directories()});
    return kDone;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Keep DST a replica of the directory tree SRC, from the journal of the driver behind /dev/vider "
                 "after one initial copy.",
                 "flrmirror"};
    Options options;
    app.add_option("SRC", options.src, "the tree to mirror")->required();
    app.add_option("DST", options.dst, "the replica (created if missing)")->required();
    auto* once = app.add_flag("--once", options.once, "apply the pending changes and exit (the default)");
    auto* follow = app.add_flag("-f,--follow", options.follow, "keep applying changes until SIGINT or SIGTERM");
    auto* checkFlag = app.add_flag("--check", options.check,
                                   "compare SRC and DST and list every difference (exit status 1 if any)");
    once->excludes(follow);
    // --check only compares, so it cannot be combined with --once or --follow.
    checkFlag->excludes(once)->excludes(follow);
    app.add_option("--state", options.stateFile, "where one run leaves the directory map for the next")
        ->type_name("FILE")
        ->capture_default_str();
    app.footer("The capture is left running so that a later run catches up from the journal; stop it with "
               "'flrctl capture stop SRC'. See flrmirror(1).");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // --help and similar requests exit through app.exit with code 0, mapped to kDone; real
        // parse errors give kUsage.
        return app.exit(error) == 0 ? kDone : kUsage;
    }

    flrmirror::Counters counters;
    try {
        const std::string src = absolutePath(options.src, false);
        // DST is created unless --check is given, since --check only reads both trees.
        const std::string dst = absolutePath(options.dst, !options.check);
        if (within(dst, src) || within(src, dst)) {
            throw UsageError("SRC and DST must not hold each other (" + src + ", " + dst + ")");
        }
        if (options.stateFile.empty()) {
            // By default the state file sits beside DST, outside both trees.
            options.stateFile = dst + ".flrmirror-state";
        }
        flrmirror::TreeSync tree(src, dst, counters);
        if (options.check) {
            return check(tree);
        }
        const int status = mirror(options, tree, counters);
        std::cout << "flrmirror: " << counters.entriesApplied << " entries applied, " << counters.bytesCopied
                  << " bytes copied (" << counters.filesCopied << " files), " << counters.resyncs << " resyncs\n";
        return status;
    } catch (const UsageError& error) {
        std::cerr << "flrmirror: " << error.what() << '\n';
        return kUsage;
    } catch (const OxException& failure) {
        std::cerr << "flrmirror: " << failure.message() << " (" << failure.function() << ")\n";
        return kFailed;
    } catch (const std::exception& failure) {
        std::cerr << "flrmirror: " << failure.what() << '\n';
        return kFailed;
    }
}
