// SPDX-License-Identifier: LGPL-2.1-or-later
// Changes made faster than inotify's events are read: the whole sequence is
// queued before the first read, so names the early changes gave may lead
// nowhere, or elsewhere, by then. Each change must still carry the
// identifier of the file it was made to, the one that file has where it
// ends up, as fanotify reports it. (fanotify itself merges such a batch
// into fewer changes, named as things stand when read.)

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "CaptureTestSupport.h"
#include "FileIdentity.h"
#include "TempTree.h"

namespace vidersim::test {
namespace {

enum class Identified { BeforeTheBatch, AfterTheBatch };

struct Reported {
    std::string description; // as describe() gives it
    std::string file;        // where the file is when identified
    Identified when;         // before: the batch replaces it
};

struct BatchCase {
    const char* what;
    std::vector<std::string> directoriesBefore; // made before watching, in order
    std::vector<std::string> filesBefore;
    std::function<bool(const TempTree&)> batch;
    std::vector<Reported> reported;
};

bool chmodded(const std::string& path)
{
    return ::chmod(path.c_str(), 0600) == 0;
}

bool renamed(const std::string& from, const std::string& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0;
}

std::vector<BatchCase> batchCases()
{
    constexpr Identified before = Identified::BeforeTheBatch;
    constexpr Identified after = Identified::AfterTheBatch;
    return {
        {"created, written, renamed and chmodded",
         {},
         {},
         [](const TempTree& t) {
             return createFile(t.path("first")) && writeFile(t.path("first"), "some bytes") &&
                    renamed(t.path("first"), t.path("second")) && chmodded(t.path("second"));
         },
         {{"CREATE ./first", "second", after},
          {"WRITE ./first", "second", after},
          {"RENAME ./first -> ./second", "second", after},
          {"ATTRIB ./second", "second", after}}},
        {"new file in a directory that is renamed",
         {"d"},
         {},
         [](const TempTree& t) {
             return createFile(t.path("d/f")) && writeFile(t.path("d/f"), "data") && renamed(t.path("d"), t.path("e")) &&
                    chmodded(t.path("e/f"));
         },
         {{"CREATE d/f", "e/f", after},
          {"WRITE d/f", "e/f", after},
          {"RENAME ./d -> ./e/", "e", after},
          {"ATTRIB e/f", "e/f", after}}},
        {"new file two levels below a renamed directory",
         {"d", "d/s"},
         {},
         [](const TempTree& t) {
             return createFile(t.path("d/s/f")) && renamed(t.path("d"), t.path("e")) &&
                    writeFile(t.path("e/s/f"), "data");
         },
         {{"CREATE d/s/f", "e/s/f", after}, {"RENAME ./d -> ./e/", "e", after}, {"WRITE e/s/f", "e/s/f", after}}},
        {"new file renamed twice",
         {},
         {},
         [](const TempTree& t) {
             return createFile(t.path("a")) && renamed(t.path("a"), t.path("b")) && renamed(t.path("b"), t.path("c"));
         },
         {{"CREATE ./a", "c", after}, {"RENAME ./a -> ./b", "c", after}, {"RENAME ./b -> ./c", "c", after}}},
        {"file written, then replaced by another renamed over it",
         {},
         {"old", "other"},
         [](const TempTree& t) { return writeFile(t.path("old"), "data") && renamed(t.path("other"), t.path("old")); },
         {{"WRITE ./old", "old", before}, {"RENAME ./other -> ./old", "old", after}}},
    };
}

class InotifyBatchIdentityTest : public ::testing::TestWithParam<Actor> {};

TEST_P(InotifyBatchIdentityTest, EveryChangeCarriesTheIdentifierOfItsFileWhereItEndedUp)
{
    const Actor actor = GetParam();
    for (const BatchCase& batchCase : batchCases()) {
        SCOPED_TRACE(batchCase.what);
        TempTree tree;
        ASSERT_FALSE(tree.root().empty());
        for (const std::string& directory : batchCase.directoriesBefore) {
            ASSERT_EQ(::mkdir(tree.path(directory).c_str(), 0700), 0) << directory;
        }
        for (const std::string& file : batchCase.filesBefore) {
            ASSERT_TRUE(createFile(tree.path(file))) << file;
        }
        std::map<std::string, vider_fid> before;
        std::map<std::string, vider_fid> after;
        for (const Reported& reported : batchCase.reported) {
            if (reported.when == Identified::BeforeTheBatch) {
                ASSERT_EQ(identifyPath(AT_FDCWD, tree.path(reported.file).c_str(), false, before[reported.file]), 0);
            }
        }
        std::string whyNot;
        std::unique_ptr<CaptureSource> source = makeCapture(Mechanism::Inotify, whyNot);
        ASSERT_TRUE(source) << whyNot;
        ASSERT_EQ(source->watch(fileSystemOf(tree.root()), tree.root(), false), 0);

        ASSERT_TRUE(runAs(actor, [&] { return batchCase.batch(tree); }));
        for (const Reported& reported : batchCase.reported) {
            if (reported.when == Identified::AfterTheBatch) {
                ASSERT_EQ(identifyPath(AT_FDCWD, tree.path(reported.file).c_str(), false, after[reported.file]), 0);
            }
        }
        const std::vector<ChangeEvent> changes = readChanges(*source, tree.root());

        std::vector<std::string> seen;
        for (const ChangeEvent& change : changes) {
            seen.push_back(describe(change, tree.root()));
        }
        std::vector<std::string> wanted;
        for (const Reported& reported : batchCase.reported) {
            wanted.push_back(reported.description);
        }
        ASSERT_EQ(seen, wanted);
        for (std::size_t i = 0; i < changes.size(); ++i) {
            const Reported& reported = batchCase.reported[i];
            const vider_fid& expected = (reported.when == Identified::BeforeTheBatch ? before : after).at(reported.file);
            EXPECT_TRUE(sameIdentifier(changes[i].fid, expected))
                << reported.description << ": " << describeIdentifier(changes[i].fid)
                << " != " << describeIdentifier(expected);
        }
    }
}

std::string actorName(const ::testing::TestParamInfo<Actor>& info)
{
    return nameOf(info.param);
}

INSTANTIATE_TEST_SUITE_P(Actors, InotifyBatchIdentityTest,
                         ::testing::Values(Actor::ThisProcess, Actor::ChildProcess), actorName);

// inotify names a file only by the name it had: one made and removed before
// the batch is read has left no trace to identify it by. Its changes get no
// identifier rather than that of a newer file under the same name.
TEST(InotifyBatchEndsTest, FileMadeAndRemovedWithinTheBatchHasNoIdentifier)
{
    TempTree tree;
    ASSERT_FALSE(tree.root().empty());
    std::string whyNot;
    std::unique_ptr<CaptureSource> source = makeCapture(Mechanism::Inotify, whyNot);
    ASSERT_TRUE(source) << whyNot;
    ASSERT_EQ(source->watch(fileSystemOf(tree.root()), tree.root(), false), 0);

    const std::string name = tree.path("x");
    ASSERT_TRUE(createFile(name));
    ASSERT_TRUE(writeFile(name, "data"));
    ASSERT_EQ(::unlink(name.c_str()), 0);
    ASSERT_TRUE(createFile(name));
    vider_fid newer{};
    ASSERT_EQ(identifyPath(AT_FDCWD, name.c_str(), false, newer), 0);

    const std::vector<ChangeEvent> changes = readChanges(*source, tree.root());
    std::vector<std::string> seen;
    for (const ChangeEvent& change : changes) {
        seen.push_back(describe(change, tree.root()));
    }
    ASSERT_EQ(seen, (std::vector<std::string>{"CREATE ./x", "WRITE ./x", "DELETE ./x", "CREATE ./x"}));
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(isZeroIdentifier(changes[i].fid)) << seen[i] << ": " << describeIdentifier(changes[i].fid);
    }
    EXPECT_TRUE(sameIdentifier(changes[3].fid, newer)) << describeIdentifier(changes[3].fid);
}

} // namespace
} // namespace vidersim::test
