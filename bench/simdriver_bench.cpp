// SPDX-License-Identifier: LGPL-2.1-or-later
// What one command costs through the simulated driver, next to a bare round
// trip of the same size over the same kind of socket between two processes.
// Run under vider-sim (the command goes through the interposer to viderd):
//   vider-sim build-bench/bench/simdriver_bench

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <FlrDriver.h>
#include <vider_protocol.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void drainJournal(FlrDriver& driver)
{
    void* buffer = nullptr;
    int capacity = 0;
    while (driver.getNextJournalEntry(buffer, capacity)) {
    }
    std::free(buffer);
}

// FLR_GET_LAST_ERROR: a 520-byte record answered whole, and no change to the
// driver's state, so it can be repeated any number of times.
void BM_CommandThroughDaemon(benchmark::State& state)
{
    FlrDriver driver;
    int code = 0;
    bool flag = false;
    std::string text;
    for (auto _ : state) {
        driver.getLastError(&code, &text, &flag);
        benchmark::DoNotOptimize(code);
    }
}
BENCHMARK(BM_CommandThroughDaemon);

// FLR_INJECT_NOOP: the smallest command that changes the driver's state (it
// journals an entry), so the journal is emptied between batches.
void BM_InjectNoopThroughDaemon(benchmark::State& state)
{
    FlrDriver driver;
    unsigned long long sequence = 0;
    unsigned long long pending = 0;
    long batch = 0;
    for (auto _ : state) {
        driver.injectNOOP(&sequence, &pending);
        benchmark::DoNotOptimize(sequence);
        if (++batch == 4096) {
            state.PauseTiming();
            drainJournal(driver);
            batch = 0;
            state.ResumeTiming();
        }
    }
    drainJournal(driver);
}
BENCHMARK(BM_InjectNoopThroughDaemon);

// A directory whose path is about 2 KiB long: the statFS below carries it
// in its record, as a caller naming a deep file would.
std::string makeDeepDirectory(std::string& top)
{
    std::string pattern = "/tmp/simdriver-bench.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    top = pattern;
    std::string path = top;
    const std::string part(120, 'd');
    while (path.size() + 1 + part.size() < 2048) {
        path += "/" + part;
        if (::mkdir(path.c_str(), 0700) != 0) {
            return {};
        }
    }
    return path;
}

void removeDeepDirectory(const std::string& top, std::string path)
{
    while (path.size() > top.size()) {
        ::rmdir(path.c_str());
        path.resize(path.rfind('/'));
    }
    ::rmdir(top.c_str());
}

void BM_StatFsLongPathThroughDaemon(benchmark::State& state)
{
    std::string top;
    const std::string path = makeDeepDirectory(top);
    if (path.empty()) {
        state.SkipWithError("could not make the deep directory");
        removeDeepDirectory(top, path);
        return;
    }
    FlrDriver driver;
    for (auto _ : state) {
        benchmark::DoNotOptimize(driver.statFS(path.c_str()));
    }
    state.counters["path_bytes"] = static_cast<double>(path.size());
    removeDeepDirectory(top, path);
}
BENCHMARK(BM_StatFsLongPathThroughDaemon);

// Draining a realistic journal: 1000 entries, most a few hundred bytes and
// 1% of them 64 KiB TWRITE blocks, read as a consumer does with a buffer
// that starts small (4 KiB) for each batch and grows as the library grows it
// (doubling on each E2BIG). Reported: entries per second and how many
// growth repeats one batch cost.
void BM_DrainMixedJournal(benchmark::State& state)
{
    constexpr int kEntries = 1000;
    constexpr int kLargeEvery = 100;
    const std::vector<char> small(256, 's');
    const std::vector<char> large(64 * 1024, 'L');
    FlrDriver driver;
    drainJournal(driver);
    fsf_fid fid{};
    long repeats = 0;
    long batches = 0;
    long drained = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < kEntries; ++i) {
            const std::vector<char>& block = i % kLargeEvery == kLargeEvery - 1 ? large : small;
            driver.injectTWRITE(1, fid, static_cast<unsigned long long>(i), block.data(),
                                static_cast<int>(block.size()));
        }
        int capacity = 4096;
        void* buffer = std::malloc(static_cast<std::size_t>(capacity));
        state.ResumeTiming();
        int got = 0;
        for (;;) {
            const int before = capacity;
            if (!driver.getNextJournalEntry(buffer, capacity)) {
                break;
            }
            ++got;
            // One repeat for each doubling the call needed.
            if (capacity > before) {
                repeats += std::lround(std::log2(static_cast<double>(capacity) / before));
            }
        }
        state.PauseTiming();
        std::free(buffer);
        drained += got;
        ++batches;
        if (got != kEntries) {
            state.SkipWithError("the journal did not give back every entry injected");
            break;
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(drained);
    state.counters["growth_repeats_per_batch"] = batches > 0 ? static_cast<double>(repeats) / batches : 0.0;
    state.counters["entries_per_s"] = benchmark::Counter(static_cast<double>(drained), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DrainMixedJournal)->Unit(benchmark::kMillisecond);

bool transfer(int fd, char* bytes, std::size_t size, bool sending)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t moved = sending ? ::send(fd, bytes + done, size - done, MSG_NOSIGNAL)
                                      : ::recv(fd, bytes + done, size - done, 0);
        if (moved <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(moved);
    }
    return true;
}

// The same bytes each way as the command above carries (a message header
// and the record), echoed by another process over a Unix stream socket.
// With a second argument of 1 the echo process runs in a session of its
// own, as the detached daemon does: where the kernel groups each session's
// processes for scheduling (autogroup), that is where a busy machine makes
// a round trip between sessions dearer than one within a session.
void BM_BareStreamRoundTrip(benchmark::State& state)
{
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    const bool ownSession = state.range(1) != 0;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    const pid_t echo = ::fork();
    if (echo == 0) {
        if (ownSession) {
            ::setsid();
        }
        ::close(pair[0]);
        std::vector<char> buffer(size);
        while (transfer(pair[1], buffer.data(), size, false) && transfer(pair[1], buffer.data(), size, true)) {
        }
        ::_exit(0);
    }
    ::close(pair[1]);
    std::vector<char> buffer(size, 'x');
    for (auto _ : state) {
        if (!transfer(pair[0], buffer.data(), size, true) || !transfer(pair[0], buffer.data(), size, false)) {
            state.SkipWithError("echo process went away");
            break;
        }
    }
    ::close(pair[0]);
    int status = 0;
    ::waitpid(echo, &status, 0);
}
// The interposer's message header is 40 bytes; the record follows it.
constexpr long kCommandBytes = sizeof(flr_get_last_error_args) + 40;
BENCHMARK(BM_BareStreamRoundTrip)
    ->ArgNames({"bytes", "own_session"})
    ->Args({kCommandBytes, 0})
    ->Args({kCommandBytes, 1});

} // namespace

BENCHMARK_MAIN();
