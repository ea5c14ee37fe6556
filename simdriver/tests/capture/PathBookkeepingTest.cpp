// SPDX-License-Identifier: LGPL-2.1-or-later
// The paths the capture sources keep: inotify's index of identifiers, moved
// and erased with whole subtrees, and fanotify's bounded cache of
// directory paths.

#include <gtest/gtest.h>

#include "DirectoryPathCache.h"
#include "PathIndex.h"

namespace vidersim::test {
namespace {

// Entries differ only in handle[0]. handle_words of 1 tells a found entry from the zeroed one that
// find() and eraseTree() answer for a missing path.
vider_fid fidNumbered(std::uint32_t number)
{
    vider_fid fid{};
    fid.dev = 1;
    fid.handle_type = 1;
    fid.handle_words = 1;
    fid.handle[0] = number;
    return fid;
}

TEST(PathBookkeepingTest, WithinMeansTheDirectoryOrBelowIt)
{
    struct Case {
        const char* path;
        const char* directory;
        bool within;
    };
    // A directory contains a path only at a component boundary, so "/a/bc" is not in "/a/b". The
    // root contains every absolute path, and the empty path is in nothing.
    const Case cases[] = {
        {"/a/b", "/a/b", true},   {"/a/b/c", "/a/b", true}, {"/a/bc", "/a/b", false},
        {"/a", "/a/b", false},    {"/x", "/", true},        {"", "/a", false},
        {"/a/b/c/d", "/a", true}, {"/ab/c", "/a", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isWithin(c.path, c.directory), c.within) << c.path << " in " << c.directory;
    }
    EXPECT_EQ(joinPath("/a", "b"), "/a/b");
    EXPECT_EQ(joinPath("/", "b"), "/b");
    // The leading directory is swapped: "/a/b/c" under "/a/b" becomes "/x/c".
    EXPECT_EQ(reparent("/a/b/c", "/a/b", "/x"), "/x/c");
}

TEST(PathBookkeepingTest, MovingADirectoryMovesEverythingBelowItOnly)
{
    PathIndex index;
    index.set("/t/d", fidNumbered(1));
    index.set("/t/d/f", fidNumbered(2));
    index.set("/t/d/e/g", fidNumbered(3));
    index.set("/t/dd", fidNumbered(4));
    index.set("/t/n", fidNumbered(5)); // replaced by the move

    // The three entries under "/t/d" move to "/t/n". The move overwrites the old "/t/n" entry, so
    // the count drops from 5 to 4. "/t/dd" shares the prefix but not the component, so it stays.
    index.moveTree("/t/d", "/t/n");

    EXPECT_EQ(index.find("/t/n").handle[0], 1U);
    EXPECT_EQ(index.find("/t/n/f").handle[0], 2U);
    EXPECT_EQ(index.find("/t/n/e/g").handle[0], 3U);
    EXPECT_EQ(index.find("/t/dd").handle[0], 4U);
    EXPECT_EQ(index.find("/t/d").handle_words, 0);
    EXPECT_EQ(index.find("/t/d/f").handle_words, 0);
    EXPECT_EQ(index.size(), 4U);
}

TEST(PathBookkeepingTest, ErasingATreeAnswersWhatItsTopHad)
{
    PathIndex index;
    index.set("/t/d", fidNumbered(1));
    index.set("/t/d/f", fidNumbered(2));
    index.set("/t/d-sibling", fidNumbered(3));

    // eraseTree returns the top's identifier and drops the subtree. "/t/d-sibling" survives
    // because '-' is not a separator.
    EXPECT_EQ(index.eraseTree("/t/d").handle[0], 1U);
    EXPECT_EQ(index.size(), 1U);
    EXPECT_EQ(index.find("/t/d-sibling").handle[0], 3U);
    EXPECT_EQ(index.eraseTree("/t/absent").handle_words, 0);
}

TEST(PathBookkeepingTest, ErasingTheRootErasesEverything)
{
    PathIndex index;
    index.set("/", fidNumbered(1));
    index.set("/a", fidNumbered(2));
    index.set("/a/b", fidNumbered(3));

    // The root contains every path, so all three entries go.
    EXPECT_EQ(index.eraseTree("/").handle[0], 1U);
    EXPECT_EQ(index.size(), 0U);
}

std::vector<std::string> describeEntries(const std::vector<UnidentifiedChanges::Entry>& entries)
{
    std::vector<std::string> described;
    for (const UnidentifiedChanges::Entry& entry : entries) {
        described.push_back(entry.path + "#" + std::to_string(entry.change));
    }
    return described;
}

TEST(PathBookkeepingTest, UnidentifiedChangesFollowTheirFileAndEverythingBelowAMovedDirectory)
{
    UnidentifiedChanges changes;
    // Unlike the index, several changes may wait on one path, and they keep their order.
    changes.add("/t/d/f", 0);
    changes.add("/t/d", 1);
    changes.add("/t/d/f", 2);
    changes.add("/t/d-sibling", 3);
    changes.add("/t/dd/g", 4);
    changes.add("/t/n", 5); // a file the move replaces: the caller takes it first

    // Moving an absent tree changes nothing.
    changes.moveTree("/t/d", "/t/n");
    changes.moveTree("/t/absent", "/t/elsewhere");

    // The entry already at "/t/n" comes before the one moved onto it. Below that, each path's
    // changes keep the order they were added in.
    EXPECT_EQ(describeEntries(changes.takeTree("/t/n")),
              (std::vector<std::string>{"/t/n#5", "/t/n#1", "/t/n/f#0", "/t/n/f#2"}));
    EXPECT_EQ(describeEntries(changes.takeTree("/t/d")), std::vector<std::string>{});
    // Only entries outside "/t/d" stay: "/t/d-sibling" and "/t/dd/g" match by prefix but not by
    // component.
    EXPECT_EQ(describeEntries(changes.takeAll()), (std::vector<std::string>{"/t/d-sibling#3", "/t/dd/g#4"}));
    EXPECT_TRUE(changes.empty());
}

TEST(PathBookkeepingTest, PathCacheStaysWithinItsCapacity)
{
    DirectoryPathCache cache(3);
    cache.remember("a", "/a");
    cache.remember("b", "/b");
    cache.remember("c", "/c");
    cache.remember("c", "/c2"); // a known key does not make room
    EXPECT_EQ(cache.size(), 3U);
    ASSERT_NE(cache.find("c"), nullptr);
    EXPECT_EQ(*cache.find("c"), "/c2");
    // A fourth key must evict something to stay within capacity. Which one is evicted is left
    // open, so only the size bound and the new entry are checked.
    cache.remember("d", "/d");
    EXPECT_LE(cache.size(), 3U);
    ASSERT_NE(cache.find("d"), nullptr);
    EXPECT_EQ(*cache.find("d"), "/d");
}

TEST(PathBookkeepingTest, RenamedDirectoryDropsThePathsBelowIt)
{
    DirectoryPathCache cache(16);
    cache.remember("top", "/t/d");
    cache.remember("below", "/t/d/e");
    cache.remember("sibling", "/t/dd");
    // Uses the same component rule as isWithin: "/t/d" and "/t/d/e" go, "/t/dd" stays.
    cache.forgetWithin("/t/d");
    EXPECT_EQ(cache.find("top"), nullptr);
    EXPECT_EQ(cache.find("below"), nullptr);
    EXPECT_NE(cache.find("sibling"), nullptr);
    cache.forget("sibling");
    EXPECT_EQ(cache.size(), 0U);
}

} // namespace
} // namespace vidersim::test
