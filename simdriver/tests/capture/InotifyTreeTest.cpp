// SPDX-License-Identifier: LGPL-2.1-or-later
// What only the inotify source has to work for: directories leaving and
// entering the watched tree, and a queue that overflowed before it was
// read.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "CaptureTestSupport.h"
#include "FileIdentity.h"
#include "TempTree.h"

namespace vidersim::test {
namespace {

using Seen = std::vector<std::string>;

// The watched tree and a directory beside it on the same file system, to
// move directories in and out of it.
class InotifyTreeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(tree_.root().empty());
        ASSERT_EQ(::mkdir(watched().c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(outside().c_str(), 0700), 0);
        std::string whyNot;
        source_ = makeCapture(Mechanism::Inotify, whyNot);
        ASSERT_TRUE(source_) << whyNot;
        fsId_ = fileSystemOf(watched());
    }

    std::string watched() const { return tree_.path("watched"); }
    std::string outside() const { return tree_.path("outside"); }

    Seen changes()
    {
        Seen seen;
        for (const ChangeEvent& change : readChanges(*source_, watched())) {
            seen.push_back(describe(change, watched()));
        }
        return seen;
    }

    TempTree tree_;
    std::unique_ptr<CaptureSource> source_;
    std::uint64_t fsId_ = 0;
};

TEST_F(InotifyTreeTest, DirectoryMovedOutIsDeletedAndNoLongerWatched)
{
    ASSERT_EQ(source_->watch(fsId_, watched(), false), 0);
    ASSERT_EQ(::mkdir((watched() + "/e").c_str(), 0700), 0);
    ASSERT_TRUE(createFile(watched() + "/e/x"));
    EXPECT_EQ(changes(), (Seen{"CREATE ./e/", "CREATE e/x"}));
    vider_fid e{};
    ASSERT_EQ(identifyPath(AT_FDCWD, (watched() + "/e").c_str(), false, e), 0);

    ASSERT_EQ(::rename((watched() + "/e").c_str(), (outside() + "/e").c_str()), 0);
    std::vector<ChangeEvent> moved = readChanges(*source_, watched());
    ASSERT_EQ(moved.size(), 1U);
    EXPECT_EQ(describe(moved[0], watched()), "DELETE ./e/");
    EXPECT_TRUE(sameIdentifier(moved[0].fid, e)) << describeIdentifier(moved[0].fid);

    // Its watch went with the bookkeeping: changes out there are not seen,
    // under any path.
    ASSERT_TRUE(createFile(outside() + "/e/y"));
    ASSERT_EQ(::unlink((outside() + "/e/x").c_str()), 0);
    std::vector<ChangeEvent> all;
    source_->read(all);
    source_->read(all);
    EXPECT_TRUE(all.empty()) << describe(all.front(), watched());
}

TEST_F(InotifyTreeTest, DirectoryMovedInIsCreatedAndWatched)
{
    ASSERT_EQ(::mkdir((outside() + "/m").c_str(), 0700), 0);
    ASSERT_TRUE(createFile(outside() + "/m/z"));
    vider_fid z{};
    ASSERT_EQ(identifyPath(AT_FDCWD, (outside() + "/m/z").c_str(), false, z), 0);
    ASSERT_EQ(source_->watch(fsId_, watched(), false), 0);

    ASSERT_EQ(::rename((outside() + "/m").c_str(), (watched() + "/m").c_str()), 0);
    // What it holds arrives with it: a consumer of the journal would know
    // nothing of it otherwise.
    const std::vector<ChangeEvent> arrived = readChanges(*source_, watched());
    ASSERT_EQ(arrived.size(), 2U);
    EXPECT_EQ(describe(arrived[0], watched()), "CREATE ./m/");
    EXPECT_EQ(describe(arrived[1], watched()), "CREATE m/z");
    EXPECT_TRUE(sameIdentifier(arrived[1].fid, z)) << describeIdentifier(arrived[1].fid);

    ASSERT_TRUE(createFile(watched() + "/m/w"));
    ASSERT_EQ(::unlink((watched() + "/m/z").c_str()), 0);
    const std::vector<ChangeEvent> inside = readChanges(*source_, watched());
    ASSERT_EQ(inside.size(), 2U);
    EXPECT_EQ(describe(inside[0], watched()), "CREATE m/w");
    EXPECT_EQ(describe(inside[1], watched()), "DELETE m/z");
    // Gone when read, and known from when the directory came in.
    EXPECT_TRUE(sameIdentifier(inside[1].fid, z)) << describeIdentifier(inside[1].fid);
}

// The kernel queues the two halves next to each other, but their cookies
// differ: two files, not one renamed.
TEST_F(InotifyTreeTest, OneFileMovedOutAndAnotherMovedInAreNotARename)
{
    ASSERT_TRUE(createFile(watched() + "/leaving"));
    ASSERT_TRUE(createFile(outside() + "/arriving"));
    ASSERT_EQ(source_->watch(fsId_, watched(), false), 0);

    ASSERT_EQ(::rename((watched() + "/leaving").c_str(), (outside() + "/leaving").c_str()), 0);
    ASSERT_EQ(::rename((outside() + "/arriving").c_str(), (watched() + "/arriving").c_str()), 0);
    EXPECT_EQ(changes(), (Seen{"DELETE ./leaving", "CREATE ./arriving"}));
}

TEST_F(InotifyTreeTest, WatchingAFileWatchesTheTreeOfItsDirectory)
{
    ASSERT_TRUE(createFile(watched() + "/named"));
    ASSERT_EQ(::mkdir((watched() + "/below").c_str(), 0700), 0);
    ASSERT_EQ(source_->watch(fsId_, watched() + "/named", false), 0);

    ASSERT_TRUE(createFile(watched() + "/sibling"));
    ASSERT_TRUE(createFile(watched() + "/below/deeper"));
    EXPECT_EQ(changes(), (Seen{"CREATE ./sibling", "CREATE below/deeper"}));
}

TEST_F(InotifyTreeTest, QueueOverflowGivesOneOverflowAndCaptureGoesOn)
{
    long limit = 0;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
    if (limit <= 0 || limit > (1L << 20)) {
        GTEST_SKIP() << "inotify queue limit " << limit << " is unknown or too large to fill";
    }
    const std::string files[2] = {watched() + "/a", watched() + "/b"};
    ASSERT_TRUE(createFile(files[0]));
    ASSERT_TRUE(createFile(files[1]));
    ASSERT_EQ(source_->watch(fsId_, watched(), false), 0);

    // Alternating between two files: the same event twice in a row is
    // queued once.
    for (long i = 0; i < limit + 16; ++i) {
        ASSERT_EQ(::chmod(files[i % 2].c_str(), (i % 4 < 2) ? 0600 : 0640), 0);
    }
    std::size_t overflows = 0;
    std::size_t others = 0;
    for (const ChangeEvent& change : readChanges(*source_, watched())) {
        (change.kind == VIDER_ENTRY_OVERFLOW ? overflows : others) += 1;
    }
    EXPECT_EQ(overflows, 1U);
    EXPECT_GT(others, 0U);

    ASSERT_EQ(::mkdir((watched() + "/later").c_str(), 0700), 0);
    ASSERT_TRUE(createFile(watched() + "/later/c"));
    EXPECT_EQ(changes(), (Seen{"CREATE ./later/", "CREATE later/c"}));
}

} // namespace
} // namespace vidersim::test
