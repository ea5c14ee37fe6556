// SPDX-License-Identifier: LGPL-2.1-or-later
// One library handle used from several threads at once against the module:
// injectors, a reader draining the journal while they inject, and threads
// resolving and opening files by identifier. Every injection must come back
// exactly once, in each thread's own order, under the sequence number its
// injector was told.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VmTest.h"

namespace vmtest {
namespace {

constexpr int kInjectors = 4;
constexpr int kInjectionsEach = 500;
constexpr int kResolvers = 2;
constexpr int kResolutionsEach = 300;

class ThreadsTest : public VmTest {
protected:
    // Failures seen by worker threads, reported by the test's own thread.
    void fail(const std::string& what)
    {
        std::lock_guard<std::mutex> guard(failuresLock);
        failures.push_back(what);
    }

    std::mutex failuresLock;
    std::vector<std::string> failures;
};

TEST_F(ThreadsTest, OneHandleServesSeveralThreadsAtOnce)
{
    const std::string file = scratch.writeFile("shared", "content");
    const int directoryFd = ::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(directoryFd, 0);

    // sequences[t][k]: the number the driver gave injection k of thread t.
    std::vector<std::vector<unsigned long long>> sequences(kInjectors,
                                                           std::vector<unsigned long long>(kInjectionsEach));
    std::vector<JournalEntry> readWhileInjecting;
    std::atomic<int> injectorsRunning{kInjectors};
    // Every thread waits here until all are started, so that they overlap.
    std::atomic<bool> go{false};
    auto waitForTheStart = [&] {
        while (!go.load()) {
            std::this_thread::yield();
        }
    };
    std::vector<std::thread> threads;

    for (int t = 0; t < kInjectors; ++t) {
        threads.emplace_back([&, t] {
            const std::string text = "thread-" + std::to_string(t);
            waitForTheStart();
            try {
                for (int k = 0; k < kInjectionsEach; ++k) {
                    driver.injectSNAP(static_cast<unsigned long long>(t), text.c_str(), k, &sequences[t][k]);
                    // Hands the processor on, so that injections interleave
                    // rather than run in one time slice each.
                    std::this_thread::yield();
                }
            } catch (const OxException& error) {
                fail(text + ": " + error.message());
            }
            --injectorsRunning;
        });
    }
    threads.emplace_back([&] {
        JournalReader ownReader;
        waitForTheStart();
        try {
            bool more = true;
            while (injectorsRunning.load() > 0 || more) {
                std::optional<JournalEntry> entry = ownReader.next(driver);
                more = entry.has_value();
                if (entry) {
                    readWhileInjecting.push_back(std::move(*entry));
                }
            }
        } catch (const std::exception& error) {
            fail(std::string("reader: ") + error.what());
        }
    });
    for (int r = 0; r < kResolvers; ++r) {
        threads.emplace_back([&, r] {
            waitForTheStart();
            try {
                const fsf_fid expected = driver.getFID(file.c_str(), false);
                for (int k = 0; k < kResolutionsEach; ++k) {
                    if (!sameFid(driver.getFID(file.c_str(), false), expected)) {
                        fail("resolver " + std::to_string(r) + ": the identifier changed");
                    }
                    if (driver.openByFID(directoryFd, expected, nullptr) != 0) {
                        fail("resolver " + std::to_string(r) + ": openByFID did not find the file");
                    }
                }
            } catch (const OxException& error) {
                fail("resolver " + std::to_string(r) + ": " + error.message());
            }
        });
    }
    go = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    ::close(directoryFd);
    ASSERT_TRUE(failures.empty()) << failures.front();

    // Whatever the reader had not taken yet is still pending.
    std::vector<JournalEntry> entries = std::move(readWhileInjecting);
    for (JournalEntry& rest : reader.drain(driver)) {
        entries.push_back(std::move(rest));
    }
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(kInjectors * kInjectionsEach));

    // One report for the first entry out of place, not one per entry.
    std::map<std::uint64_t, int> nextValueOfThread;
    std::uint64_t previousSequence = 0;
    for (const JournalEntry& entry : entries) {
        SCOPED_TRACE("entry " + std::to_string(entry.sequence));
        ASSERT_EQ(entry.kind, static_cast<std::uint32_t>(VIDER_ENTRY_SNAP));
        ASSERT_LT(entry.fsId, static_cast<std::uint64_t>(kInjectors));
        ASSERT_GT(entry.sequence, previousSequence) << "journal order is numbering order";
        previousSequence = entry.sequence;

        const int thread = static_cast<int>(entry.fsId);
        const int expectedValue = nextValueOfThread[entry.fsId]++;
        ASSERT_EQ(entry.text, "thread-" + std::to_string(thread));
        ASSERT_EQ(entry.value, static_cast<std::uint64_t>(expectedValue)) << "each thread's injections in its order";
        ASSERT_EQ(entry.sequence, sequences[thread][expectedValue]) << "the number its injector was told";
    }
    for (int t = 0; t < kInjectors; ++t) {
        EXPECT_EQ(nextValueOfThread[static_cast<std::uint64_t>(t)], kInjectionsEach);
    }
}

} // namespace
} // namespace vmtest
