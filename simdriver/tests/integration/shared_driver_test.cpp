// SPDX-License-Identifier: LGPL-2.1-or-later
// One daemon is one driver for every process of its user: processes share
// the journal, large records travel whole, faults set while running reach
// every client, and a client that dies mid-command or belongs to another
// user leaves the others served.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <stdexcept>

#include "SimTest.h"

namespace simtest {
namespace {

using vmtest::catchOx;
using vmtest::Thrown;

// Uses the base fixture's driver and reader unchanged.
class SharedDriverTest : public vmtest::VmTest {};

TEST_F(SharedDriverTest, TwoProcessesShareOneJournal)
{
    // The child opens its own FlrDriver, injects one snapshot and exits before the parent injects
    // its own.
    ASSERT_EQ(inChild([] {
                  FlrDriver child;
                  unsigned long long sequence = 0;
                  child.injectSNAP(7, "from the child", 42, &sequence);
              }),
              0);
    unsigned long long mine = 0;
    // Injected after the child has exited, so it follows the child's snapshot in the shared
    // journal.
    driver.injectSNAP(8, "from the parent", 43, &mine);

    // The child reads both, so the parent finds the journal empty after.
    ASSERT_EQ(inChild([] {
                  // A third driver reads both entries. It expects the child's first, the parent's
                  // second, with sequences one apart.
                  FlrDriver child;
                  JournalReader childReader;
                  const std::vector<JournalEntry> entries = childReader.drain(child);
                  if (entries.size() != 2 || entries[0].text != "from the child" || entries[1].text != "from the parent" ||
                      entries[1].sequence != entries[0].sequence + 1) {
                      throw std::runtime_error("unexpected entries");
                  }
              }),
              0);
    // The other process's reads consumed the entries, so the parent finds none.
    EXPECT_TRUE(reader.drain(driver).empty());
}

TEST_F(SharedDriverTest, ALargeWriteRecordGrowsTheCallersBuffer)
{
    // A block of exactly VIDER_TWRITE_MAX_LENGTH bytes. iota fills it 3, 4, 5 … wrapping past 255.
    std::vector<unsigned char> block(VIDER_TWRITE_MAX_LENGTH);
    std::iota(block.begin(), block.end(), static_cast<unsigned char>(3));
    fsf_fid fid{};
    driver.injectTWRITE(1, fid, 99, block.data(), static_cast<int>(block.size()));

    const std::vector<JournalEntry> entries = reader.drain(driver);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].kind, static_cast<std::uint32_t>(VIDER_ENTRY_TWRITE));
    EXPECT_EQ(entries[0].value, 99U);
    EXPECT_EQ(entries[0].data, block);
    // The reader's buffer must have grown to hold the block plus the entry header.
    EXPECT_GE(reader.capacity(), static_cast<int>(block.size() + sizeof(vider_journal_entry)));
}

TEST_F(SharedDriverTest, FaultsSetWhileRunningReachTheCommand)
{
    const char* simulator = std::getenv("VIDER_SIM");
    ASSERT_NE(simulator, nullptr) << "VIDER_SIM names the vider-sim executable";
    // Makes the next two NOOP commands fail with EIO. The third succeeds, as the loop below
    // checks.
    const std::string setFault = std::string(simulator) + " --fault FLR_INJECT_NOOP=EIO:2";
    ASSERT_EQ(std::system(setFault.c_str()), 0);

    for (int attempt = 0; attempt < 2; ++attempt) {
        const Thrown thrown = catchOx([&] { driver.injectNOOP(nullptr, nullptr); });
        EXPECT_EQ(thrown.code, EIO);
    }
    EXPECT_NO_THROW(driver.injectNOOP(nullptr, nullptr));

    // With "always", every getFID fails until the faults are cleared.
    const std::string always = std::string(simulator) + " --fault FLR_GET_FID=ENOSPC:always";
    ASSERT_EQ(std::system(always.c_str()), 0);
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_EQ(catchOx([&] { driver.getFID(scratch.path().c_str(), false); }).code, ENOSPC);
    }
    ASSERT_EQ(std::system((std::string(simulator) + " --clear-faults").c_str()), 0);
    EXPECT_NO_THROW(driver.getFID(scratch.path().c_str(), false));
    // Reads the journal empty.
    reader.drain(driver);
}

TEST_F(SharedDriverTest, AClientKilledMidCommandLeavesTheOthersServed)
{
    // The child writes one byte once it is in the middle of its commands, so the kill lands while
    // it is busy.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        FlrDriver busy;
        std::vector<unsigned char> block(4096, 0x5a);
        fsf_fid fid{};
        // Busy until killed; bounded so that a journal limit is never met,
        // and then waiting for the signal.
        for (int round = 0; round < 4000; ++round) {
            // 4000 records of 4096 bytes, each with the round number as its value.
            busy.injectTWRITE(2, fid, static_cast<unsigned long long>(round), block.data(), static_cast<int>(block.size()));
            if (round == 10) {
                // Signals after round 10, which is after 11 records.
                const char signal = 1;
                (void)!::write(ready[1], &signal, 1);
            }
        }
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    ::close(ready[1]);
    char signal = 0;
    ASSERT_EQ(::read(ready[0], &signal, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    // Reaps the child. It must have died by the signal, not by exiting.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));

    unsigned long long sequence = 0;
    // The parent's command is still answered after the other client was killed.
    driver.injectSNAP(0, "still served", 1, &sequence);
    const std::vector<JournalEntry> entries = reader.drain(driver);
    // At least 12 entries: the child's 11 records before it signalled, plus this snapshot.
    ASSERT_GE(entries.size(), 12U);
    // Every record the child had injected is there, numbered without a gap.
    for (std::size_t i = 1; i < entries.size(); ++i) {
        // Sequences rise by exactly one across the child's entries and the parent's snapshot.
        EXPECT_EQ(entries[i].sequence, entries[i - 1].sequence + 1);
    }
    EXPECT_EQ(entries.back().text, "still served");
    EXPECT_EQ(entries.back().sequence, sequence);
}

TEST_F(SharedDriverTest, AClientOfAnotherUserIsRefused)
{
    // Becoming another user needs root.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to become another user";
    }
    EXPECT_EQ(inChild([] {
                  // Drops to uid and gid 65534 before opening the driver.
                  if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
                      throw std::runtime_error("cannot become nobody");
                  }
                  try {
                      FlrDriver stranger;
                  } catch (const OxException& refused) {
                      // The open's errno is in the message only (the code is -1).
                      const bool denied =
                          refused.message() == std::string("Failed to open /dev/vider: ") + std::strerror(EACCES);
                      ::_exit(denied ? 7 : 1);
                  }
              }),
              7);
    // The parent's client is still served after the other user was refused.
    EXPECT_NO_THROW(driver.injectNOOP(nullptr, nullptr));
    reader.drain(driver);
}

} // namespace
} // namespace simtest
