// SPDX-License-Identifier: LGPL-2.1-or-later
// One sequence of real changes in a fresh directory, made by this process
// or by a child, and what each capture source reports for every step: kinds
// in order, names, directories, and identifiers equal to the ones the
// files had.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <tuple>

#include "CaptureTestSupport.h"
#include "FileIdentity.h"
#include "TempTree.h"

namespace vidersim::test {
namespace {

struct Expected {
    std::uint32_t kind;
    std::string description; // as describe() gives it
    std::string file;        // the changed file's path at the time it was identified
    std::string parent;      // directory holding the (old) name
    std::string newParent;   // RENAME: directory holding the new name
};

struct Step {
    const char* what;
    std::function<bool(const TempTree&)> change;
    std::vector<std::string> identifyAfter; // files (and directories) to identify once made
    std::vector<Expected> expected;
    bool reportedOnlyWithAccess;
};

std::vector<Step> changeSequence()
{
    return {
        {"create",
         [](const TempTree& t) { return createFile(t.path("f")); },
         {"f"},
         {{VIDER_ENTRY_CREATE, "CREATE ./f", "f", "", ""}},
         false},
        {"write and close",
         [](const TempTree& t) { return writeFile(t.path("f"), "some data"); },
         {},
         {{VIDER_ENTRY_WRITE, "WRITE ./f", "f", "", ""}},
         false},
        {"chmod",
         [](const TempTree& t) { return ::chmod(t.path("f").c_str(), 0640) == 0; },
         {},
         {{VIDER_ENTRY_ATTRIB, "ATTRIB ./f", "f", "", ""}},
         false},
        {"read",
         [](const TempTree& t) { return readFile(t.path("f")); },
         {},
         {{VIDER_ENTRY_ACCESS, "ACCESS ./f", "f", "", ""}},
         true},
        {"mkdir",
         [](const TempTree& t) { return ::mkdir(t.path("sub").c_str(), 0700) == 0; },
         {"sub"},
         {{VIDER_ENTRY_CREATE, "CREATE ./sub/", "sub", "", ""}},
         false},
        {"rename into another directory",
         [](const TempTree& t) { return ::rename(t.path("f").c_str(), t.path("sub/g").c_str()) == 0; },
         {},
         {{VIDER_ENTRY_RENAME, "RENAME ./f -> sub/g", "f", "", "sub"}},
         false},
        {"delete",
         [](const TempTree& t) { return ::unlink(t.path("sub/g").c_str()) == 0; },
         {},
         {{VIDER_ENTRY_DELETE, "DELETE sub/g", "f", "sub", ""}},
         false},
        {"mkdir then create inside it",
         [](const TempTree& t) {
             return ::mkdir(t.path("d").c_str(), 0700) == 0 && createFile(t.path("d/inner"));
         },
         {"d", "d/inner"},
         {{VIDER_ENTRY_CREATE, "CREATE ./d/", "d", "", ""}, {VIDER_ENTRY_CREATE, "CREATE d/inner", "d/inner", "d", ""}},
         false},
        {"remove a directory and its file",
         [](const TempTree& t) {
             return ::unlink(t.path("d/inner").c_str()) == 0 && ::rmdir(t.path("d").c_str()) == 0;
         },
         {},
         {{VIDER_ENTRY_DELETE, "DELETE d/inner", "d/inner", "d", ""}, {VIDER_ENTRY_DELETE, "DELETE ./d/", "d", "", ""}},
         false},
    };
}

using SequenceCase = std::tuple<Mechanism, bool, Actor>;

class ChangeSequenceTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(ChangeSequenceTest, ReportsEveryStepInOrderWithIdentifiers)
{
    const auto [mechanism, access, actor] = GetParam();
    TempTree tree;
    ASSERT_FALSE(tree.root().empty());
    std::string whyNot;
    std::unique_ptr<CaptureSource> source = makeCapture(mechanism, whyNot);
    if (!source) {
        GTEST_SKIP() << whyNot;
    }
    const std::uint64_t fsId = fileSystemOf(tree.root());
    ASSERT_EQ(source->watch(fsId, tree.root(), access), 0);
    // Identifiers by path relative to the tree, taken while the files exist.
    std::map<std::string, vider_fid> identifiers;
    ASSERT_EQ(identifyPath(AT_FDCWD, tree.root().c_str(), false, identifiers[""]), 0);
    // The test's changes are told from the rest of the file system's by the
    // identifiers of the directories holding them, not by paths.
    DirectoryNames directories{{"", identifiers[""]}};
    readChangesIn(*source, directories); // nothing of the tree's own making

    for (const Step& step : changeSequence()) {
        SCOPED_TRACE(step.what);
        ASSERT_TRUE(runAs(actor, [&] { return step.change(tree); }));
        for (const std::string& file : step.identifyAfter) {
            ASSERT_EQ(identifyPath(AT_FDCWD, tree.path(file).c_str(), false, identifiers[file]), 0) << file;
            directories.emplace_back(file, identifiers[file]);
        }
        const std::vector<ChangeEvent> changes = readChangesIn(*source, directories);
        std::vector<std::string> seen;
        for (const ChangeEvent& change : changes) {
            seen.push_back(describeByIdentity(change, directories));
        }
        std::vector<std::string> wanted;
        const bool reported = access || !step.reportedOnlyWithAccess;
        if (reported) {
            for (const Expected& expected : step.expected) {
                wanted.push_back(expected.description);
            }
        }
        ASSERT_EQ(seen, wanted);
        if (!reported) {
            continue;
        }
        for (std::size_t i = 0; i < changes.size(); ++i) {
            const Expected& expected = step.expected[i];
            const ChangeEvent& change = changes[i];
            SCOPED_TRACE(expected.description);
            EXPECT_EQ(change.fsId, fsId);
            // The path is looked up as the change is read: a directory
            // deleted by then has none any more.
            if (!change.directoryPath.empty()) {
                EXPECT_EQ(change.directoryPath, tree.path(expected.parent));
            }
            EXPECT_TRUE(sameIdentifier(change.fid, identifiers.at(expected.file)))
                << describeIdentifier(change.fid) << " != " << describeIdentifier(identifiers.at(expected.file));
            EXPECT_TRUE(sameIdentifier(change.parent, identifiers.at(expected.parent)))
                << describeIdentifier(change.parent);
            if (expected.kind == VIDER_ENTRY_RENAME) {
                if (!change.newDirectoryPath.empty()) {
                    EXPECT_EQ(change.newDirectoryPath, tree.path(expected.newParent));
                }
                EXPECT_TRUE(sameIdentifier(change.newParent, identifiers.at(expected.newParent)))
                    << describeIdentifier(change.newParent);
            } else {
                EXPECT_TRUE(isZeroIdentifier(change.newParent));
            }
        }
    }
}

std::string sequenceCaseName(const ::testing::TestParamInfo<SequenceCase>& info)
{
    return std::string(nameOf(std::get<0>(info.param))) + (std::get<1>(info.param) ? "_WithAccess_" : "_NoAccess_") +
           nameOf(std::get<2>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Sources, ChangeSequenceTest,
                         ::testing::Combine(::testing::Values(Mechanism::Inotify, Mechanism::Fanotify),
                                            ::testing::Bool(),
                                            ::testing::Values(Actor::ThisProcess, Actor::ChildProcess)),
                         sequenceCaseName);

} // namespace
} // namespace vidersim::test
