// SPDX-License-Identifier: LGPL-2.1-or-later
// A batch read while the changes go on may end between a file's changes and
// the rename or deletion that later took its path away: by the time the
// batch's identifiers are looked up, the path leads nowhere, and only the
// events still queued tell where the file went. Here every change is made
// before the first read, and the capture reads one small buffer per call,
// so that each size of buffer puts the end of the first read at another
// place in the sequence. Whatever the place, each change must carry the
// identifier of its file where it ended up.

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>

#include "CaptureTestSupport.h"
#include "FileIdentity.h"
#include "InotifyCapture.h"
#include "TempTree.h"

namespace vidersim::test {
namespace {

// Long names make events large, so that a small buffer holds only one or
// two of them (a name takes its length rounded up to the size of the event
// header): every place of the read's end is among the sizes tried.
const std::string kFirst = "first" + std::string(120, 'f');
const std::string kSecond = "second" + std::string(120, 's');
const std::string kThird = "third" + std::string(120, 't');
constexpr std::size_t kLargestBufferTried = 1024;
// Reads of a whole sequence, more than one event per call would need.
constexpr int kMaxCalls = 64;

enum class Identified { BeforeTheChanges, AfterTheChanges };

struct Reported {
    std::string description; // as describe() gives it
    std::string file;        // the file's place when identified
    Identified when;         // before: the changes removed it
};

struct BoundaryCase {
    const char* what;
    std::vector<std::string> directoriesBefore;
    std::vector<std::string> filesBefore;
    std::function<bool(const TempTree&)> changes;
    std::vector<Reported> reported;
};

bool renamed(const std::string& from, const std::string& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0;
}

std::vector<BoundaryCase> boundaryCases()
{
    constexpr Identified before = Identified::BeforeTheChanges;
    constexpr Identified after = Identified::AfterTheChanges;
    const std::string first = kFirst;
    const std::string second = kSecond;
    const std::string third = kThird;
    return {
        {"created, written, then renamed",
         {},
         {},
         [=](const TempTree& t) {
             return createFile(t.path(first)) && writeFile(t.path(first), "some bytes") &&
                    renamed(t.path(first), t.path(second));
         },
         {{"CREATE ./" + first, second, after},
          {"WRITE ./" + first, second, after},
          {"RENAME ./" + first + " -> ./" + second, second, after}}},
        {"created, written, then renamed twice",
         {},
         {},
         [=](const TempTree& t) {
             return createFile(t.path(first)) && writeFile(t.path(first), "some bytes") &&
                    renamed(t.path(first), t.path(second)) && renamed(t.path(second), t.path(third));
         },
         {{"CREATE ./" + first, third, after},
          {"WRITE ./" + first, third, after},
          {"RENAME ./" + first + " -> ./" + second, third, after},
          {"RENAME ./" + second + " -> ./" + third, third, after}}},
        {"created and written in a directory that is then renamed",
         {"d"},
         {},
         [=](const TempTree& t) {
             return createFile(t.path("d/" + first)) && writeFile(t.path("d/" + first), "data") &&
                    renamed(t.path("d"), t.path("e"));
         },
         {{"CREATE d/" + first, "e/" + first, after},
          {"WRITE d/" + first, "e/" + first, after},
          {"RENAME ./d -> ./e/", "e", after}}},
        {"known file written, renamed, then removed",
         {},
         {first},
         [=](const TempTree& t) {
             return writeFile(t.path(first), "data") && renamed(t.path(first), t.path(second)) &&
                    ::unlink(t.path(second).c_str()) == 0;
         },
         {{"WRITE ./" + first, first, before},
          {"RENAME ./" + first + " -> ./" + second, first, before},
          {"DELETE ./" + second, first, before}}},
        // Looked up when the first read ends after the write, the name leads
        // to the newer file already: the write and the deletion are still
        // the older file's.
        {"written, removed, then made again under its name",
         {},
         {first},
         [=](const TempTree& t) {
             return writeFile(t.path(first), "data") && ::unlink(t.path(first).c_str()) == 0 &&
                    createFile(t.path(first));
         },
         {{"WRITE ./" + first, first, before},
          {"DELETE ./" + first, first, before},
          {"CREATE ./" + first, first, after}}},
    };
}

// Reads until two calls in a row bring nothing: the second lets a rename's
// first half, held back for its second, be reported on its own.
std::vector<ChangeEvent> readAll(CaptureSource& source, const std::string& root)
{
    std::vector<ChangeEvent> all;
    int emptyCalls = 0;
    for (int call = 0; call < kMaxCalls && emptyCalls < 2; ++call) {
        const std::size_t before = all.size();
        source.read(all);
        emptyCalls = all.size() == before ? emptyCalls + 1 : 0;
    }
    std::vector<ChangeEvent> mine;
    for (ChangeEvent& change : all) {
        if (change.kind == VIDER_ENTRY_OVERFLOW || isWithin(change.directoryPath, root)) {
            mine.push_back(std::move(change));
        }
    }
    return mine;
}

void checkCase(const BoundaryCase& boundaryCase, std::size_t readBytes)
{
    TempTree tree;
    ASSERT_FALSE(tree.root().empty());
    for (const std::string& directory : boundaryCase.directoriesBefore) {
        ASSERT_EQ(::mkdir(tree.path(directory).c_str(), 0700), 0) << directory;
    }
    for (const std::string& file : boundaryCase.filesBefore) {
        ASSERT_TRUE(createFile(tree.path(file))) << file;
    }
    std::map<std::string, vider_fid> identifiers[2];
    for (const Reported& reported : boundaryCase.reported) {
        if (reported.when == Identified::BeforeTheChanges) {
            ASSERT_EQ(identifyPath(AT_FDCWD, tree.path(reported.file).c_str(), false,
                                   identifiers[0][reported.file]),
                      0);
        }
    }
    int error = 0;
    const std::unique_ptr<InotifyCapture> source = InotifyCapture::create(error, readBytes, 1);
    ASSERT_TRUE(source) << "inotify cannot run here: " << error;
    ASSERT_EQ(source->watch(fileSystemOf(tree.root()), tree.root(), false), 0);

    ASSERT_TRUE(boundaryCase.changes(tree));
    for (const Reported& reported : boundaryCase.reported) {
        if (reported.when == Identified::AfterTheChanges) {
            ASSERT_EQ(identifyPath(AT_FDCWD, tree.path(reported.file).c_str(), false,
                                   identifiers[1][reported.file]),
                      0);
        }
    }
    const std::vector<ChangeEvent> changes = readAll(*source, tree.root());

    std::vector<std::string> seen;
    for (const ChangeEvent& change : changes) {
        seen.push_back(describe(change, tree.root()));
    }
    std::vector<std::string> wanted;
    for (const Reported& reported : boundaryCase.reported) {
        wanted.push_back(reported.description);
    }
    ASSERT_EQ(seen, wanted);
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const Reported& reported = boundaryCase.reported[i];
        const vider_fid& expected =
            identifiers[reported.when == Identified::BeforeTheChanges ? 0 : 1].at(reported.file);
        EXPECT_TRUE(sameIdentifier(changes[i].fid, expected))
            << reported.description << ": " << describeIdentifier(changes[i].fid)
            << " != " << describeIdentifier(expected);
    }
}

TEST(InotifyReadBoundaryTest, ChangesReadBeforeTheirFileMovedOnCarryItsIdentifierWhereItEndedUp)
{
    for (const BoundaryCase& boundaryCase : boundaryCases()) {
        SCOPED_TRACE(boundaryCase.what);
        // Steps of an event header's size: every place a read can end at.
        for (std::size_t bytes = InotifyCapture::kMinimumReadBytes; bytes <= kLargestBufferTried;
             bytes += sizeof(inotify_event)) {
            SCOPED_TRACE("read buffer of " + std::to_string(bytes) + " bytes");
            checkCase(boundaryCase, bytes);
            if (::testing::Test::HasFailure()) {
                return; // the first size that fails tells enough
            }
        }
    }
}

// The default instance reads everything queued before identifying, and
// gives the same answers.
TEST(InotifyReadBoundaryTest, DefaultBufferGivesTheSameIdentifiers)
{
    for (const BoundaryCase& boundaryCase : boundaryCases()) {
        SCOPED_TRACE(boundaryCase.what);
        checkCase(boundaryCase, InotifyCapture::kDefaultReadBytes);
    }
}

} // namespace
} // namespace vidersim::test
