// SPDX-License-Identifier: LGPL-2.1-or-later
// Starting, changing and stopping a watch, for both capture sources: a
// path that does not exist, reads reported only while asked for, nothing
// after unwatch, and a renamed directory's changes under its new path.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "CaptureTestSupport.h"
#include "FileIdentity.h"
#include "TempTree.h"

namespace vidersim::test {

namespace {

// Each test runs once per mechanism, on a fresh TempTree.
class CaptureControlTest : public ::testing::TestWithParam<Mechanism> {
protected:
    void SetUp() override
    {
        // An empty root means the tree could not be made.
        ASSERT_FALSE(tree_.root().empty());
        std::string whyNot;
        source_ = makeCapture(GetParam(), whyNot);
        if (!source_) {
            // Skipping in SetUp skips the test body too, so tests may use source_ without checking
            // it.
            GTEST_SKIP() << whyNot;
        }
        fsId_ = fileSystemOf(tree_.root());
        // fileSystemOf gives 0 when the root cannot be stat'ed.
        ASSERT_NE(fsId_, 0U);
    }

    // Drains the queue and describes each change relative to the tree's root.
    std::vector<std::string> changes()
    {
        std::vector<std::string> seen;
        for (const ChangeEvent& change : readChanges(*source_, tree_.root())) {
            seen.push_back(describe(change, tree_.root()));
        }
        return seen;
    }

    using Seen = std::vector<std::string>;

    TempTree tree_;
    std::unique_ptr<CaptureSource> source_;
    std::uint64_t fsId_ = 0;
};

TEST_P(CaptureControlTest, MissingPathIsRefusedWithItsErrno)
{
    // The watch is refused, so setAccess finds no watch on this file system and fails with the
    // same errno.
    EXPECT_EQ(source_->watch(fsId_, tree_.path("absent/deeper"), false), -ENOENT);
    EXPECT_EQ(source_->setAccess(fsId_, true), -ENOENT);
}

TEST_P(CaptureControlTest, ReadsAreReportedOnlyWhileAskedFor)
{
    ASSERT_TRUE(createFile(tree_.path("f")));
    ASSERT_TRUE(writeFile(tree_.path("f"), "x"));
    ASSERT_EQ(source_->watch(fsId_, tree_.root(), false), 0);
    // Drains whatever is already queued, so the next expectations see only the read.
    changes();

    ASSERT_TRUE(readFile(tree_.path("f")));
    EXPECT_EQ(changes(), Seen{});

    ASSERT_EQ(source_->setAccess(fsId_, true), 0);
    ASSERT_TRUE(readFile(tree_.path("f")));
    EXPECT_EQ(changes(), Seen{"ACCESS ./f"});

    ASSERT_EQ(source_->setAccess(fsId_, false), 0);
    ASSERT_TRUE(readFile(tree_.path("f")));
    EXPECT_EQ(changes(), Seen{});
}

TEST_P(CaptureControlTest, UnwatchStopsReporting)
{
    // Watching with reads reported; the create is still reported either way.
    ASSERT_EQ(source_->watch(fsId_, tree_.root(), true), 0);
    ASSERT_TRUE(createFile(tree_.path("before")));
    EXPECT_EQ(changes(), Seen{"CREATE ./before"});

    source_->unwatch(fsId_);
    // Drains anything still queued, so the empty result below covers only changes made after
    // unwatch.
    changes();
    ASSERT_TRUE(createFile(tree_.path("after")));
    ASSERT_EQ(::chmod(tree_.path("before").c_str(), 0600), 0);
    ASSERT_EQ(::unlink(tree_.path("before").c_str()), 0);
    // Neither the create, the chmod nor the delete made while unwatched is reported.
    EXPECT_EQ(changes(), Seen{});

    // Watching again starts afresh.
    ASSERT_EQ(source_->watch(fsId_, tree_.root(), false), 0);
    ASSERT_EQ(::unlink(tree_.path("after").c_str()), 0);
    // Only the delete made after watching again appears, with nothing from the unwatched period.
    EXPECT_EQ(changes(), Seen{"DELETE ./after"});
}

TEST_P(CaptureControlTest, RenamedDirectoryReportsUnderItsNewPath)
{
    ASSERT_EQ(::mkdir(tree_.path("d").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(tree_.path("d/e").c_str(), 0700), 0);
    ASSERT_EQ(source_->watch(fsId_, tree_.root(), false), 0);
    // Paths below d are known before the rename.
    ASSERT_TRUE(createFile(tree_.path("d/e/x")));
    // A file two levels below d is reported with its path relative to the root, "d/e/x".
    EXPECT_EQ(changes(), Seen{"CREATE d/e/x"});

    ASSERT_EQ(::rename(tree_.path("d").c_str(), tree_.path("n").c_str()), 0);
    // The trailing "/" marks a directory; the new side shows the new name n.
    EXPECT_EQ(changes(), Seen{"RENAME ./d -> ./n/"});

    vider_fid x{};
    // x is identified while it still exists, to compare with the delete's identifier.
    ASSERT_EQ(identifyPath(AT_FDCWD, tree_.path("n/e/x").c_str(), false, x), 0);
    ASSERT_TRUE(createFile(tree_.path("n/e/y")));
    ASSERT_EQ(::unlink(tree_.path("n/e/x").c_str()), 0);
    const std::vector<ChangeEvent> after = readChanges(*source_, tree_.root());
    // Both changes below the renamed directory now carry the new path n/e.
    ASSERT_EQ(after.size(), 2U);
    EXPECT_EQ(describe(after[0], tree_.root()), "CREATE n/e/y");
    EXPECT_EQ(describe(after[1], tree_.root()), "DELETE n/e/x");
    EXPECT_TRUE(sameIdentifier(after[1].fid, x)) << describeIdentifier(after[1].fid);
}

// Parameter names come from nameOf, giving "inotify" and "fanotify" in test names.
INSTANTIATE_TEST_SUITE_P(Sources, CaptureControlTest, ::testing::Values(Mechanism::Inotify, Mechanism::Fanotify),
                         [](const ::testing::TestParamInfo<Mechanism>& info) { return nameOf(info.param); });

} // namespace
} // namespace vidersim::test
