// SPDX-License-Identifier: LGPL-2.1-or-later
// Changes all made before the capture reads any of them, whose journal must
// still replay onto a map of identifier -> (directory, name): a directory
// renamed before its creation was read goes on being watched where it went,
// and a delete the kernel merged into an earlier event of the same file
// comes after that file's later changes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
    EXPECT_EQ(readNamed(*source, tree, {"", "a", "b"}), c.firstRead);
    ASSERT_TRUE(c.after(tree));
    EXPECT_EQ(readNamed(*source, tree, {"", "a", "b"}), c.secondRead);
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
        {"renamed and its name taken by a new directory",
         [](const TempTree& t) { return madeDirectory(t, "a") && renamed(t, "a", "b") && madeDirectory(t, "a"); },
         {"CREATE ./a/", "RENAME ./a -> ./b/", "CREATE ./a/"},
         [](const TempTree& t) { return createFile(t.path("b/x")) && createFile(t.path("a/y")); },
         {"CREATE b/x", "CREATE a/y"}},
    };
}

INSTANTIATE_TEST_SUITE_P(Inotify, RenamedBeforeReadTest, ::testing::ValuesIn(renamedDirectoryCases()),
                         [](const ::testing::TestParamInfo<RenamedDirectoryCase>& info) {
                             std::string name = info.param.what;
                             for (char& ch : name) {
                                 ch = std::isalnum(static_cast<unsigned char>(ch)) != 0 ? ch : '_';
                             }
                             return name;
                         });

// create a, rename a b, rename b a, unlink a, all queued before a read: the
// kernel merges the delete into the create still queued for the same file
// and name.
TEST(MergedDeleteTest, FanotifyJournalsTheDeleteAfterTheFilesRenames)
{
    TempTree tree;
    ASSERT_FALSE(tree.root().empty());
    std::string whyNot;
    std::unique_ptr<CaptureSource> source = makeCapture(Mechanism::Fanotify, whyNot);
    if (!source) {
        GTEST_SKIP() << whyNot;
    }
    ASSERT_EQ(source->watch(fileSystemOf(tree.root()), tree.root(), false), 0);
    readNamed(*source, tree, {""});

    ASSERT_TRUE(createFile(tree.path("a")));
    ASSERT_TRUE(renamed(tree, "a", "b"));
    ASSERT_TRUE(renamed(tree, "b", "a"));
    ASSERT_EQ(::unlink(tree.path("a").c_str()), 0);
    EXPECT_EQ(readNamed(*source, tree, {""}),
              (Seen{"CREATE ./a", "RENAME ./a -> ./b", "RENAME ./b -> ./a", "DELETE ./a"}));
}

} // namespace
} // namespace vidersim::test
