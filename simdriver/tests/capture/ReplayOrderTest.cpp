// SPDX-License-Identifier: LGPL-2.1-or-later
// Changes all made before the capture reads any of them, whose journal must
// still replay onto a map of identifier -> (directory, name): a directory
// renamed before its creation was read goes on being watched where it went,
// a delete the kernel merged into an earlier event of the same file comes
// after that file's later changes (and a directory's after what was made in
// it), and a rename the kernel merged away comes back.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <ostream>

#include "CaptureTestSupport.h"
#include "FileIdentity.h"
#include "TempTree.h"

namespace vidersim::test {
namespace {

using Seen = std::vector<std::string>;

bool renamed(const TempTree& tree, const char* from, const char* to)
{
    return ::rename(tree.path(from).c_str(), tree.path(to).c_str()) == 0;
}

bool madeDirectory(const TempTree& tree, const char* name)
{
    return ::mkdir(tree.path(name).c_str(), 0700) == 0;
}

// The test's own changes in the tree, each directory named by its
// identifier: "a" is whichever directory is at a now (none, when none is).
Seen readNamed(CaptureSource& source, const TempTree& tree, const std::vector<std::string>& directories)
{
    DirectoryNames names;
    for (const std::string& directory : directories) {
        vider_fid fid{};
        if (identifyPath(AT_FDCWD, tree.path(directory).c_str(), false, fid) == 0) {
            names.emplace_back(directory, fid);
        }
    }
    Seen seen;
    for (const ChangeEvent& change : readChangesIn(source, names)) {
        seen.push_back(describeByIdentity(change, names));
    }
    return seen;
}

struct RenamedDirectoryCase {
    const char* what;
    std::function<bool(const TempTree&)> before; // made, then read at once
    Seen firstRead;
    std::function<bool(const TempTree&)> after; // made once the first read is done
    Seen secondRead;
};

void PrintTo(const RenamedDirectoryCase& c, std::ostream* out)
{
    *out << c.what;
}

class RenamedBeforeReadTest : public ::testing::TestWithParam<RenamedDirectoryCase> {};

TEST_P(RenamedBeforeReadTest, NewDirectoryIsWatchedWhereItWent)
{
    const RenamedDirectoryCase& c = GetParam();
    TempTree tree;
    ASSERT_FALSE(tree.root().empty());
    std::string whyNot;
    std::unique_ptr<CaptureSource> source = makeCapture(Mechanism::Inotify, whyNot);
    ASSERT_TRUE(source) << whyNot;
    ASSERT_EQ(source->watch(fileSystemOf(tree.root()), tree.root(), false), 0);

    ASSERT_TRUE(c.before(tree));
    EXPECT_EQ(readNamed(*source, tree, {"", "a", "b", "a/d"}), c.firstRead);
    ASSERT_TRUE(c.after(tree));
    EXPECT_EQ(readNamed(*source, tree, {"", "a", "b", "a/d"}), c.secondRead);
}

std::vector<RenamedDirectoryCase> renamedDirectoryCases()
{
    return {
        {"renamed",
         [](const TempTree& t) { return madeDirectory(t, "a") && renamed(t, "a", "b"); },
         {"CREATE ./a/", "RENAME ./a -> ./b/"},
         [](const TempTree& t) { return createFile(t.path("b/later")); },
         {"CREATE b/later"}},
        {"renamed with a file made in it first",
         [](const TempTree& t) {
             return madeDirectory(t, "b") && createFile(t.path("b/early")) && renamed(t, "b", "a") &&
                    madeDirectory(t, "b");
         },
         {"CREATE ./b/", "RENAME ./b -> ./a/", "CREATE ./b/", "CREATE a/early"},
         [](const TempTree& t) { return createFile(t.path("a/later")); },
         {"CREATE a/later"}},
        {"moved into a directory made before either was read",
         [](const TempTree& t) {
             return madeDirectory(t, "a") && madeDirectory(t, "d") && createFile(t.path("d/x")) &&
                    renamed(t, "d", "a/d");
         },
         // No watch saw it arrive: it left, and the listing of a finds it,
         // with what it holds.
         {"CREATE ./a/", "CREATE ./d/", "DELETE ./d/", "CREATE a/d/", "CREATE a/d/x"},
         [](const TempTree& t) { return createFile(t.path("a/d/later")); },
         {"CREATE a/d/later"}},
        {"renamed and its name taken by a new directory",
         [](const TempTree& t) { return madeDirectory(t, "a") && renamed(t, "a", "b") && madeDirectory(t, "a"); },
         {"CREATE ./a/", "RENAME ./a -> ./b/", "CREATE ./a/"},
         [](const TempTree& t) { return createFile(t.path("b/x")) && createFile(t.path("a/y")); },
         {"CREATE b/x", "CREATE a/y"}},
    };
}

INSTANTIATE_TEST_SUITE_P(Inotify, RenamedBeforeReadTest, ::testing::ValuesIn(renamedDirectoryCases()),
                         NamedAfterWhat());

// Changes made before a fanotify source reads any of them, in a tree of
// the test's own on a file system the source watches whole.
class FanotifyMergeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(tree_.root().empty());
        std::string whyNot;
        source_ = makeCapture(Mechanism::Fanotify, whyNot);
        if (!source_) {
            GTEST_SKIP() << whyNot;
        }
        ASSERT_EQ(source_->watch(fileSystemOf(tree_.root()), tree_.root(), false), 0);
        ASSERT_EQ(identifyPath(AT_FDCWD, tree_.root().c_str(), false, root_), 0);
    }

    // Everything read now: the source reports the whole file system.
    std::vector<ChangeEvent> readAll()
    {
        std::vector<ChangeEvent> changes;
        for (int round = 0; round < 3; ++round) {
            source_->read(changes);
        }
        return changes;
    }

    TempTree tree_;
    std::unique_ptr<CaptureSource> source_;
    vider_fid root_{};
};

// create a, rename a b, rename b a, unlink a: the kernel merges the delete
// into the create still queued for the same file and name.
TEST_F(FanotifyMergeTest, TheDeleteFollowsTheFilesRenames)
{
    readNamed(*source_, tree_, {""});
    ASSERT_TRUE(createFile(tree_.path("a")));
    ASSERT_TRUE(renamed(tree_, "a", "b"));
    ASSERT_TRUE(renamed(tree_, "b", "a"));
    ASSERT_EQ(::unlink(tree_.path("a").c_str()), 0);
    EXPECT_EQ(readNamed(*source_, tree_, {""}),
              (Seen{"CREATE ./a", "RENAME ./a -> ./b", "RENAME ./b -> ./a", "DELETE ./a"}));
}

// mkdir d, a file made and removed in it, rmdir d: the kernel merges the
// directory's delete into its create still queued, ahead of the changes
// made in it.
TEST_F(FanotifyMergeTest, ADirectorysDeleteFollowsWhatWasMadeInIt)
{
    readAll();
    ASSERT_TRUE(madeDirectory(tree_, "d"));
    ASSERT_TRUE(createFile(tree_.path("d/x")));
    ASSERT_EQ(::unlink(tree_.path("d/x").c_str()), 0);
    ASSERT_EQ(::rmdir(tree_.path("d").c_str()), 0);
    const std::vector<ChangeEvent> changes = readAll();

    const auto deleted = std::find_if(changes.begin(), changes.end(), [&](const ChangeEvent& change) {
        return change.kind == VIDER_ENTRY_DELETE && sameIdentifier(change.parent, root_) && change.name == "d";
    });
    ASSERT_NE(deleted, changes.end());
    const vider_fid directory = deleted->fid;
    std::size_t within = 0;
    for (auto at = changes.begin(); at != changes.end(); ++at) {
        if (sameIdentifier(at->parent, directory)) {
            ++within;
            EXPECT_LT(at, deleted) << kindName(at->kind) << " d/" << at->name << " after the delete of d";
        }
    }
    EXPECT_GE(within, 2U) << "the create and delete of d/x";
}

// rename a b, b a, a b: the kernel merges the third into the first, still
// queued, and the events alone leave a where b is. Checked against the
// tree, the third comes back.
TEST_F(FanotifyMergeTest, ARenameMergedAwayComesBack)
{
    ASSERT_TRUE(createFile(tree_.path("a")));
    readNamed(*source_, tree_, {""});
    ASSERT_TRUE(renamed(tree_, "a", "b"));
    ASSERT_TRUE(renamed(tree_, "b", "a"));
    ASSERT_TRUE(renamed(tree_, "a", "b"));
    EXPECT_EQ(readNamed(*source_, tree_, {""}),
              (Seen{"RENAME ./a -> ./b", "RENAME ./b -> ./a", "RENAME ./a -> ./b"}));
}

} // namespace
} // namespace vidersim::test
