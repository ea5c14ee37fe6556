// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ConsumerScenario.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "JournalReader.h"
#include "vider_protocol.h"

namespace consumer {

namespace {

using Clock = std::chrono::steady_clock;

// After this long, `runScenario` stops waiting for the workers, kills them and records a
// difference.
constexpr auto kLongestRun = std::chrono::seconds(60);
// The unrelated writer's files: about as long as the processes' changes
// take, at full speed; every one is three entries to read through a
// whole-file-system capture.
constexpr int kWriterFiles = 4000;
// Reads of an empty journal, a few milliseconds apart, that end the draining
// once every process has ended.
constexpr int kQuietReads = 3;
// Caps the final draining at 1000 rounds of about 5 ms each, so it ends even if entries keep
// arriving.
constexpr int kMaxDrainRounds = 1000;
// The most parent links `files` and `below` follow, so a cycle in the map cannot loop forever.
constexpr int kDeepest = 256;
// The processes making changes yield the processor to the journal's side,
// as a system whose journal must keep up arranges: while it lags, the
// kernel merges a change repeated before the first was read, and some of
// what was merged cannot be told again (simdriver/README.md, "Replaying the
// journal").
constexpr int kWorkerNiceness = 10;

// Writes two lowercase hex digits per byte, in memory order; bytes 0x0a, 0xff give "0aff". The
// result is the map's key for an identified file.
std::string hexOf(const vider_fid& fid)
{
    static const char digits[] = "0123456789abcdef";
    const auto* bytes = reinterpret_cast<const unsigned char*>(&fid);
    std::string text;
    for (std::size_t i = 0; i < sizeof(fid); ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xf];
    }
    return text;
}

// Compares every byte with a value-initialized identifier. `keyOf` and `find` use it to choose
// between keying a file by identifier and keying it by place.
bool isZero(const vider_fid& fid)
{
    static const vider_fid zero{};
    return std::memcmp(&fid, &zero, sizeof(fid)) == 0;
}

// ---- the changes -----------------------------------------------------------

// Names from a small set, so that the processes meet: directories d0..d2 up
// to two deep, files f0..f5 in any of them.
class RandomChanges {
public:
    // The seed makes the sequence of operations repeatable: the same seed always draws the same
    // changes.
    RandomChanges(const std::string& root, std::uint32_t seed) : root_(root), random_(seed) {}

    // `pick(100)` gives 0..99, so the shares are 20 create, 14 append, 8 chmod, 12 mkdir, 16 file
    // rename, 8 directory rename, 14 unlink and 8 rmdir. Names are drawn at random, so many calls
    // fail, and every failure is ignored.
    void one()
    {
        const int what = pick(100);
        if (what < 20) {
            // O_EXCL makes this fail when the name already exists, so it only ever makes a new
            // file.
            const int fd = ::open(file().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
            if (fd >= 0) {
                (void)!::write(fd, "created", 7);
                ::close(fd);
            }
        } else if (what < 34) {
            // There is no O_CREAT here, so an append to a missing file just fails.
            const int fd = ::open(file().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (fd >= 0) {
                (void)!::write(fd, "more", 4);
                ::close(fd);
            }
        } else if (what < 42) {
            ::chmod(file().c_str(), pick(2) == 0 ? 0600 : 0640);
        } else if (what < 54) {
            ::mkdir(directory().c_str(), 0700);
        } else if (what < 70) {
            // Source and target are separate draws. The rename may replace a file already at the
            // target, or fail when nothing is at the source.
            const std::string from = file();
            ::rename(from.c_str(), file().c_str());
        } else if (what < 78) {
            // A directory rename can fail, for example when the target lies below the source or is
            // a non-empty directory.
            const std::string from = directory();
            ::rename(from.c_str(), directory().c_str());
        } else if (what < 92) {
            ::unlink(file().c_str());
        } else {
            ::rmdir(directory().c_str());
        }
    }

private:
    // Returns a uniform value in [0, count-1]; `count` must be at least 1.
    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }

    // Never the root itself: renaming or removing it fails, as it should.
    std::string directory()
    {
        // One or two levels deep, for example root/d1/d0.
        std::string path = root_;
        const int depth = 1 + pick(2);
        for (int i = 0; i < depth; ++i) {
            path += "/d" + std::to_string(pick(3));
        }
        return path;
    }

    // Zero to two directories deep, so there are 6 + 18 + 54 = 78 possible paths, for example
    // root/f3 or root/d2/d0/f5.
    std::string file()
    {
        std::string path = root_;
        const int depth = pick(3);
        for (int i = 0; i < depth; ++i) {
            path += "/d" + std::to_string(pick(3));
        }
        return path + "/f" + std::to_string(pick(6));
    }

    std::string root_;
    std::mt19937 random_;
};

// Files made, written and removed as fast as one process can, beside the
// tree: changes the consumer must not mistake for its tree's.
void writeUnrelated(const std::string& beside)
{
    // Names cycle through w0..w63. Each round creates, writes and unlinks its file, so the loop
    // leaves nothing behind it.
    for (int i = 0; i < kWriterFiles; ++i) {
        const std::string path = beside + "/w" + std::to_string(i % 64);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            (void)!::write(fd, "unrelated", 9);
            ::close(fd);
        }
        ::unlink(path.c_str());
    }
}

// The child lowers its priority, runs `work` and leaves through _exit, which skips atexit handlers
// and the destructors of the parent's copied objects. If fork fails it returns -1 and no work
// runs; callers treat a value of zero or less as no process.
pid_t startProcess(const std::function<void()>& work)
{
    const pid_t child = ::fork();
    if (child == 0) {
        (void)::setpriority(PRIO_PROCESS, 0, kWorkerNiceness);
        work();
        ::_exit(0);
    }
    return child;
}

// Kills the child only when asked. waitpid is retried after EINTR, so the child is reaped before
// this returns.
void endProcess(pid_t child, bool kill)
{
    if (child <= 0) {
        return;
    }
    if (kill) {
        ::kill(child, SIGKILL);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

// ---- the consumer's map ----------------------------------------------------

class ReplayedTree {
public:
    // The map's key is a file's identifier in hex (or its place, if it has none), and each node
    // holds its parent's key, its name and whether it is a directory. The root's node has an empty
    // parent and name. `fsId` filters out entries from other file systems.
    ReplayedTree(const vider_fid& root, std::uint64_t fsId) : rootKey_(hexOf(root)), fsId_(fsId)
    {
        nodes_[rootKey_] = Node{"", "", true};
    }

    void apply(const vmtest::JournalEntry& entry, Outcome& outcome)
    {
        // Overflow entries are counted and recorded as differences, because the map may have
        // missed changes.
        if (entry.kind == VIDER_ENTRY_OVERFLOW) {
            ++outcome.overflows;
            outcome.differences.push_back("overflow entry " + std::to_string(entry.sequence) + ": " + entry.text);
            return;
        }
        // Skips entries whose kind falls outside the numeric range from CREATE to ACCESS, entries
        // from another file system, and entries whose data is not exactly one `vider_change`.
        if (entry.kind < VIDER_ENTRY_CREATE || entry.kind > VIDER_ENTRY_ACCESS || entry.fsId != fsId_ ||
            entry.data.size() != sizeof(vider_change)) {
            return;
        }
        vider_change change{};
        std::memcpy(&change, entry.data.data(), sizeof(change));
        // The name length is clamped to the text's size. The text holds the name and, for a
        // rename, the new name after it: with name_length 1, "ab" splits into a and b.
        const std::size_t nameLength = std::min<std::size_t>(change.name_length, entry.text.size());
        const std::string name = entry.text.substr(0, nameLength);
        const std::string parent = hexOf(change.parent);
        const bool directory = (change.flags & VIDER_CHANGE_DIRECTORY) != 0;
        const std::string key = keyOf(entry.fid, parent, name);
        switch (entry.kind) {
        case VIDER_ENTRY_CREATE:
            // A create under a parent the map does not hold is dropped. This covers, for example,
            // the unrelated writer's files beside the root.
            if (known(parent)) {
                nodes_[key] = Node{parent, name, directory};
            }
            break;
        case VIDER_ENTRY_DELETE: {
            // Removes the file found, together with everything recorded below it.
            const std::string found = find(entry.fid, parent, name);
            if (!found.empty()) {
                removeTree(found);
            }
            break;
        }
        case VIDER_ENTRY_RENAME: {
            const std::string newParent = hexOf(change.new_parent);
            const std::string newName = entry.text.substr(nameLength);
            const std::string found = find(entry.fid, parent, name);
            // A new parent the map does not hold means the file left the tree, so it is dropped
            // along with everything below it.
            if (!known(newParent)) {
                if (!found.empty()) {
                    removeTree(found); // moved out of the tree
                }
                break;
            }
            // What the rename replaced is gone, unreported.
            const std::string replaced = byName(newParent, newName);
            if (!replaced.empty() && replaced != found) {
                removeTree(replaced);
            }
            if (found.empty()) {
                // A file the map did not hold that is renamed into the tree is added at its new
                // place.
                nodes_[keyOf(entry.fid, newParent, newName)] = Node{newParent, newName, directory};
            } else {
                nodes_[found].parent = newParent;
                nodes_[found].name = newName;
            }
            break;
        }
        default:
            break;
        }
    }

    // "path|d|identifier" for each file the map holds, the root left out.
    std::set<std::string> files(std::vector<std::string>& differences) const
    {
        std::set<std::string> out;
        for (const auto& node : nodes_) {
            if (node.first == rootKey_) {
                continue;
            }
            std::string path;
            // Climbs parent links from the node up to the root, putting each name in front. A file
            // f1 under d0 gives "/d0/f1", entered as "/d0/f1|f|<key>".
            std::string at = node.first;
            int depth = 0;
            while (at != rootKey_ && depth++ < kDeepest) {
                const auto found = nodes_.find(at);
                if (found == nodes_.end()) {
                    break;
                }
                path = "/" + found->second.name + path;
                at = found->second.parent;
            }
            // A broken chain (a missing parent) or one deeper than `kDeepest` is recorded as a
            // difference and left out of the result.
            if (at != rootKey_) {
                differences.push_back("in the map, not reachable from the root: " + path + " " + node.first);
                continue;
            }
            out.insert(path + (node.second.directory ? "|d|" : "|f|") + node.first);
        }
        return out;
    }

private:
    struct Node {
        std::string parent;
        std::string name;
        bool directory = false;
    };

    bool known(const std::string& key) const { return nodes_.count(key) != 0; }

    // A file the journal could not identify is known by its place only.
    static std::string keyOf(const vider_fid& fid, const std::string& parent, const std::string& name)
    {
        // An unidentified file gets the key "?" + parent key + "/" + name. That cannot equal a hex
        // key, because hex digits never include '?'.
        return isZero(fid) ? "?" + parent + "/" + name : hexOf(fid);
    }

    // Scans the whole map and returns the first match in key order, never the root. It returns an
    // empty string when no node matches.
    std::string byName(const std::string& parent, const std::string& name) const
    {
        for (const auto& node : nodes_) {
            if (node.second.parent == parent && node.second.name == name && node.first != rootKey_) {
                return node.first;
            }
        }
        return std::string();
    }

    // By identifier; by place only for a file the journal could not
    // identify. An identifier the map does not hold names no file of it.
    std::string find(const vider_fid& fid, const std::string& parent, const std::string& name) const
    {
        // When the identifier is non-zero it alone decides, and the result is empty if the map
        // does not hold it.
        if (!isZero(fid)) {
            return known(hexOf(fid)) ? hexOf(fid) : std::string();
        }
        return byName(parent, name);
    }

    // Follows parent links from `key` and returns true if `ancestor` is on the chain (including
    // `key` itself). It stops at the root, at a key the map does not hold, or after `kDeepest`
    // steps.
    bool below(std::string key, const std::string& ancestor) const
    {
        for (int depth = 0; depth < kDeepest; ++depth) {
            if (key == ancestor) {
                return true;
            }
            const auto found = nodes_.find(key);
            if (found == nodes_.end() || key == rootKey_) {
                return false;
            }
            key = found->second.parent;
        }
        return false;
    }

    void removeTree(const std::string& top)
    {
        // The root is never removed.
        if (top == rootKey_) {
            return;
        }
        // Keys are gathered before any are erased, because `below` walks `nodes_` and an early
        // erase would cut the chains of nodes not yet checked.
        std::vector<std::string> doomed;
        for (const auto& node : nodes_) {
            if (below(node.first, top)) {
                doomed.push_back(node.first);
            }
        }
        for (const std::string& key : doomed) {
            nodes_.erase(key);
        }
    }

    std::map<std::string, Node> nodes_;
    std::string rootKey_;
    std::uint64_t fsId_;
};

// ---- the tree as it is -------------------------------------------------------

void walk(FlrDriver& driver, const std::string& directory, const std::string& relative, std::set<std::string>& out,
          std::vector<std::string>& differences)
{
    // Records each entry as "path|d|id" or "path|f|id", the same form `files` gives, so the two
    // sets compare directly.
    DIR* stream = ::opendir(directory.c_str());
    if (stream == nullptr) {
        differences.push_back("cannot list " + directory + ": " + std::strerror(errno));
        return;
    }
    // All names are read and the stream is closed before recursing, so no directory stream stays
    // open during the descent.
    std::vector<std::string> names;
    while (const struct dirent* entry = ::readdir(stream)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(stream);
    for (const std::string& name : names) {
        const std::string path = directory + "/" + name;
        struct stat st {};
        // lstat does not follow a link, so a link is recorded as a file and never descended into.
        if (::lstat(path.c_str(), &st) != 0) {
            differences.push_back("cannot stat " + path);
            continue;
        }
        vider_fid fid{};
        // If getFID throws, a difference is recorded and that entry, with anything below it, is
        // skipped.
        try {
            const fsf_fid got = driver.getFID(path.c_str(), false);
            static_assert(sizeof(got) == sizeof(fid), "the library's identifier is the driver's");
            std::memcpy(&fid, &got, sizeof(fid));
        } catch (...) {
            differences.push_back("getFID failed for " + path);
            continue;
        }
        const bool isDirectory = S_ISDIR(st.st_mode);
        out.insert(relative + "/" + name + (isDirectory ? "|d|" : "|f|") + hexOf(fid));
        if (isDirectory) {
            walk(driver, path, relative + "/" + name, out, differences);
        }
    }
}

// Applies entries until the reader has none left. Returns whether at least one entry was read.
bool readSome(FlrDriver& driver, vmtest::JournalReader& reader, ReplayedTree& tree, Outcome& outcome)
{
    bool any = false;
    while (auto entry = reader.next(driver)) {
        ++outcome.entries;
        tree.apply(*entry, outcome);
        any = true;
    }
    return any;
}

} // namespace

// For example: "seed 7, 4 processes x 200 operations, with an unrelated writer".
std::string describe(const Workload& workload)
{
    return "seed " + std::to_string(workload.seed) + ", " + std::to_string(workload.processes) + " processes x " +
           std::to_string(workload.operationsPerProcess) + " operations, " +
           (workload.unrelatedWriter ? "with" : "without") + " an unrelated writer";
}

Outcome runScenario(FlrDriver& driver, const std::string& root, const std::string& beside, const Workload& workload)
{
    Outcome outcome;
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) {
        outcome.differences.push_back("cannot stat " + root);
        return outcome;
    }
    vider_fid rootFid{};
    // The map's root is the driver's identifier for `root`, and its file system id is `root`'s
    // device number from stat.
    const fsf_fid got = driver.getFID(root.c_str(), false);
    std::memcpy(&rootFid, &got, sizeof(rootFid));
    ReplayedTree tree(rootFid, st.st_dev);
    vmtest::JournalReader reader;

    const Clock::time_point start = Clock::now();
    pid_t writer = -1;
    if (workload.unrelatedWriter) {
        writer = startProcess([&] { writeUnrelated(beside); });
    }
    std::vector<pid_t> workers;
    for (int i = 0; i < workload.processes; ++i) {
        // Seeds are consecutive: seed 10 with three processes gives 10, 11 and 12.
        const std::uint32_t seed = workload.seed + static_cast<std::uint32_t>(i);
        // `seed` is captured by value. `root` and `workload` are captured by reference, and the
        // child reads its own copies after fork.
        workers.push_back(startProcess([&, seed] {
            RandomChanges changes(root, seed);
            for (int n = 0; n < workload.operationsPerProcess; ++n) {
                changes.one();
            }
        }));
    }
    // Called only once every process has been started.
    if (workload.started) {
        workload.started();
    }
    // A consumer reads while the changes are made, as the queue is drained.
    bool timedOut = false;
    // Reads, reaps finished workers without blocking, and sleeps 1 ms only when nothing was read.
    while (!workers.empty()) {
        const bool any = readSome(driver, reader, tree, outcome);
        for (auto at = workers.begin(); at != workers.end();) {
            int status = 0;
            // A pid of zero or less (failed fork) or a reaped child is erased; erase returns the
            // next iterator.
            at = *at <= 0 || ::waitpid(*at, &status, WNOHANG) == *at ? workers.erase(at) : std::next(at);
        }
        if (Clock::now() - start > kLongestRun) {
            timedOut = true;
            break;
        }
        if (!any) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Workers still running after a timeout are killed. The writer is killed too, even if it has
    // not finished its files.
    for (const pid_t worker : workers) {
        endProcess(worker, true);
    }
    endProcess(writer, true);
    if (timedOut) {
        outcome.differences.push_back("the changes took more than a minute; stopped");
    }
    // Ends after `kQuietReads` empty reads in a row, and any entry resets the count. Empty, entry,
    // empty, empty, empty ends after five rounds.
    int quiet = 0;
    for (int round = 0; round < kMaxDrainRounds && quiet < kQuietReads; ++round) {
        quiet = readSome(driver, reader, tree, outcome) ? 0 : quiet + 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();

    // Compares both ways. A file matches only if its path, kind and identifier all agree.
    std::set<std::string> replayed = tree.files(outcome.differences);
    std::set<std::string> real;
    walk(driver, root, "", real, outcome.differences);
    outcome.filesInTree = real.size();
    for (const std::string& file : real) {
        if (replayed.count(file) == 0) {
            outcome.differences.push_back("in the tree, not in the map: " + file);
        }
    }
    for (const std::string& file : replayed) {
        if (real.count(file) == 0) {
            outcome.differences.push_back("in the map, not in the tree: " + file);
        }
    }
    return outcome;
}

namespace {

// Ignores failures and returns 0, so nftw goes on through the rest of the tree.
int removeEntry(const char* path, const struct stat*, int, struct FTW*)
{
    ::remove(path);
    return 0;
}

} // namespace

// FLR_CONSUMER_SEED is read as a decimal number, and `random_device` is used without it.
// `failureReport` prints the seed so the run can be repeated.
std::uint32_t seedOfThisRun()
{
    if (const char* given = std::getenv("FLR_CONSUMER_SEED"); given != nullptr && given[0] != '\0') {
        return static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10));
    }
    return std::random_device{}();
}

// Checks the choices in order: FLR_VMTEST_SCRATCH, a writable /dev/shm (with no tmpfs check),
// TMPDIR, then /tmp. Returns an empty string when the directory cannot be made.
std::string makeScratchDirectory()
{
    std::string base;
    if (const char* scratch = std::getenv("FLR_VMTEST_SCRATCH"); scratch != nullptr && scratch[0] != '\0') {
        base = scratch;
    } else if (::access("/dev/shm", W_OK) == 0) {
        base = "/dev/shm";
    } else if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && tmp[0] != '\0') {
        base = tmp;
    } else {
        base = "/tmp";
    }
    std::string pattern = base + "/flr-consumer-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        return std::string();
    }
    // realpath with a null buffer allocates the result, which is freed once copied. If it fails,
    // the unresolved name is used.
    char* resolved = ::realpath(name.data(), nullptr);
    std::string path = resolved != nullptr ? resolved : name.data();
    std::free(resolved);
    return path;
}

void removeScratchDirectory(const std::string& path)
{
    if (!path.empty()) {
        ::nftw(path.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
}


// Entries already queued after startFS are read and discarded, so the replay starts from what the
// scenario does. The buffer is freed with std::free afterwards.
Outcome captureAndRun(FlrDriver& driver, const std::string& root, const std::string& beside, const Workload& workload)
{
    driver.startFS(root.c_str(), 0);
    void* buffer = nullptr;
    int capacity = 0;
    while (driver.getNextJournalEntry(buffer, capacity)) {
    }
    std::free(buffer);
    Outcome outcome = runScenario(driver, root, beside, workload);
    driver.stopFS(root.c_str(), 0);
    return outcome;
}

// The count covers all differences, but at most the first 30 are listed.
std::string failureReport(const Outcome& outcome, const Workload& workload)
{
    std::string shown = std::to_string(outcome.differences.size()) + " differences (" + describe(workload) +
                        "; FLR_CONSUMER_SEED=" + std::to_string(workload.seed) + " repeats it):";
    for (std::size_t i = 0; i < outcome.differences.size() && i < 30; ++i) {
        shown += "\n  " + outcome.differences[i];
    }
    return shown;
}

} // namespace consumer
