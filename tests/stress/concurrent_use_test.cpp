// SPDX-License-Identifier: LGPL-2.1-or-later
// One handle used from several threads at once, each with its own journal
// buffer pair: journal draining, injections, status and settings. Every
// command must arrive exactly once and intact, and every journal entry must
// reach exactly one reader, whole.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ConcurrentDevice.h"
#include "FlrDriver.h"
#include "RecordBytes.h"
#include "SimulatedDevice.h"
#include "capture/CaptureRecords.h"

namespace {

// Four threads of 200 rounds each try to drain twice per round, which makes 1,600 attempts for 600
// entries, so the device runs out of entries partway through and later attempts find nothing.
constexpr int kThreads = 4;
constexpr int kRounds = 200;
// The device is built to hand out this many entries, and the test expects entriesServed to reach
// exactly this count.
constexpr std::uint64_t kEntries = 600;

// fs_id of round `round` of thread `thread`: both recoverable from the record.
std::uint64_t tag(int thread, int round) { return (static_cast<std::uint64_t>(thread) << 32) | static_cast<unsigned>(round); }

// For thread 1, round 3 the id is 2^32 + 3 = 4294967299, which gives "snap-4294967299"; the check
// on the received record rebuilds this text from the record's own fs_id.
std::string snapText(std::uint64_t fsId) { return "snap-" + std::to_string(fsId); }
// "/mnt/fs-4294967299" has its first '-' just before the number, so the check can read the id back
// from the path and take its low 32 bits as the round.
std::string pathOf(std::uint64_t fsId) { return "/mnt/fs-" + std::to_string(fsId); }

// Each thread writes only its own ReaderResult, and the test reads it only after join. `intact`
// turns false at the first word that differs from its entry's sequence, and `capacity` is the
// buffer size the thread ends with.
struct ReaderResult {
    std::vector<std::uint64_t> sequences;
    bool intact = true;
    int capacity = 0;
};

class ConcurrentUse : public ::testing::Test {
protected:
    void SetUp() override { flrsim::DeviceNode::install(device); }
    void TearDown() override { flrsim::DeviceNode::reset(); }

    // The device is shared, so the test can still read received() and entriesServed() after the
    // threads finish.
    std::shared_ptr<ConcurrentDevice> device = std::make_shared<ConcurrentDevice>(kEntries);
};

// Drains entries into this thread's own buffer pair between its other calls.
void work(FlrDriver& driver, int thread, ReaderResult& result, std::vector<bool>& states)
{
    // This buffer pair belongs to one thread only. When an entry is too large for it, the device
    // answers -E2BIG and keeps that entry pending for this thread until a later call brings a
    // large enough buffer. At the end the thread releases the buffer with std::free.
    void* buffer = nullptr;
    int capacity = 0;
    auto drainOne = [&] {
        // When no entry is read, nothing is checked or recorded.
        if (!driver.getNextJournalEntry(buffer, capacity)) {
            return;
        }
        std::uint64_t sequence = 0;
        std::memcpy(&sequence, buffer, sizeof sequence);
        // The first word is the sequence, and the length follows from it. Sequence 1 gives 8 +
        // 7919 = 7927 bytes, so the loop compares 990 whole words and skips the 7-byte tail.
        const std::size_t length = ConcurrentDevice::entrySize(sequence);
        for (std::size_t offset = 0; offset + sizeof sequence <= length; offset += sizeof sequence) {
            std::uint64_t word = 0;
            std::memcpy(&word, static_cast<const std::uint8_t*>(buffer) + offset, sizeof word);
            result.intact = result.intact && word == sequence;
        }
        result.sequences.push_back(sequence);
    };
    // Each round puts three other commands between two drain attempts, so journal reads on the
    // shared handle run alongside the other commands.
    for (int round = 0; round < kRounds; ++round) {
        const std::uint64_t id = tag(thread, round);
        drainOne();
        unsigned long long snapResult = 0;
        // The round is passed as the value, and the record check expects the field at offset 136
        // to equal the id's low 32 bits, which are the round.
        driver.injectSNAP(id, snapText(id).c_str(), round, &snapResult);
        // The device reports state as fs_id & 1, and the id's low bit is the round's low bit, so
        // odd rounds should read as captured.
        states[static_cast<std::size_t>(round)] = driver.statFS(id);
        driver.dcEnableATime(pathOf(id).c_str(), (round & 1) != 0);
        drainOne();
    }
    // After the rounds, the thread drains until nothing is read, so every entry still unclaimed
    // reaches some reader. These entries are counted but not checked word by word.
    while (driver.getNextJournalEntry(buffer, capacity)) {
        std::uint64_t sequence = 0;
        std::memcpy(&sequence, buffer, sizeof sequence);
        result.sequences.push_back(sequence);
    }
    result.capacity = capacity;
    std::free(buffer);
}

TEST_F(ConcurrentUse, EveryCommandArrivesOnceAndIntactAndEveryEntryReachesOneReader)
{
    FlrDriver driver;
    std::vector<ReaderResult> results(kThreads);
    std::vector<std::vector<bool>> states(kThreads, std::vector<bool>(kRounds));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // std::thread copies its arguments, so std::ref is needed for all threads to use one
        // driver and for each thread to write into its own result and states.
        threads.emplace_back(work, std::ref(driver), t, std::ref(results[static_cast<std::size_t>(t)]),
                             std::ref(states[static_cast<std::size_t>(t)]));
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    // Journal: each entry read exactly once, whole, by one reader.
    std::multiset<std::uint64_t> seen;
    for (const ReaderResult& result : results) {
        EXPECT_TRUE(result.intact);
        EXPECT_GE(result.capacity, 8192);
        seen.insert(result.sequences.begin(), result.sequences.end());
    }
    // entriesServed counts the sequences the device has handed out, not the ones delivered.
    // Matching kEntries means the device gave out every entry; the checks below show that each one
    // also reached a reader.
    EXPECT_EQ(device->entriesServed(), kEntries);
    // ASSERT stops the test here, because a wrong total would make the per-sequence counts below
    // misleading.
    ASSERT_EQ(seen.size(), kEntries);
    for (std::uint64_t sequence = 0; sequence < kEntries; ++sequence) {
        EXPECT_EQ(seen.count(sequence), 1U) << "entry " << sequence;
    }

    // Other commands: each (thread, round) once per command, with its fields.
    std::map<std::uint64_t, int> snaps;
    std::map<std::uint64_t, int> stats;
    std::map<std::string, int> atimes;
    // The device copies each record before it writes any answer into it, so these bytes show what
    // the driver sent.
    for (const flrsim::Received& received : device->received()) {
        if (received.request == flr::FLR_INJECT_SNAP.number) {
            // The layout as this test reads it: fs_id at offset 0, 128 bytes of text at offset 8,
            // and a 64-bit value at offset 136.
            const auto id = flrsim::fieldAt<std::uint64_t>(received.bytes, 0);
            EXPECT_EQ(flrsim::textAt(received.bytes, 8, 128), snapText(id));
            EXPECT_EQ(flrsim::fieldAt<std::int64_t>(received.bytes, 136), static_cast<std::int64_t>(id & 0xFFFFFFFF));
            ++snaps[id];
        } else if (received.request == flr::FLR_STAT_FS.number) {
            EXPECT_EQ(received.bytes[0], 0);
            ++stats[flrsim::fieldAt<std::uint64_t>(received.bytes, 2048)];
        } else if (received.request == flr::FLR_DC_ENABLE_ATIME.number) {
            const std::string path = flrsim::textAt(received.bytes, 0, 2048);
            // From "/mnt/fs-4294967299" this takes 4294967299, masks it to 3 and expects the
            // enable flag to be 3 & 1 = 1.
            const auto round = std::stoull(path.substr(path.find('-') + 1)) & 0xFFFFFFFF;
            EXPECT_EQ(flrsim::fieldAt<std::int32_t>(received.bytes, 2048), static_cast<std::int32_t>(round & 1));
            ++atimes[path];
        }
    }
    for (int t = 0; t < kThreads; ++t) {
        for (int round = 0; round < kRounds; ++round) {
            const std::uint64_t id = tag(t, round);
            // operator[] inserts a 0 for any id that never arrived, so a missing command fails
            // here as a count of 0.
            EXPECT_EQ(snaps[id], 1);
            EXPECT_EQ(stats[id], 1);
            EXPECT_EQ(atimes[pathOf(id)], 1);
            EXPECT_EQ(states[static_cast<std::size_t>(t)][static_cast<std::size_t>(round)], (id & 1) != 0);
        }
    }
}

} // namespace
