// SPDX-License-Identifier: LGPL-2.1-or-later
// Real changes on a captured file system, made by other processes, come
// back through the library as journal entries in order, with identifiers a
// caller can use; exclusions and stopping capture suppress them. The same
// program runs once with the daemon's own choice of capture (fanotify as
// root) and once with inotify forced, with the same expectations.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "SimTest.h"

namespace simtest {
namespace {

// O_EXCL makes the call fail if the file already exists. Failures throw, so a child run through
// inChild exits with status 1.
void createAndWrite(const std::string& path, const std::string& content)
{
    // Mode 0640 before the umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    if (fd < 0) {
        throw std::runtime_error("create " + path);
    }
    const ssize_t written = ::write(fd, content.data(), content.size());
    ::close(fd);
    if (written != static_cast<ssize_t>(content.size())) {
        throw std::runtime_error("write " + path);
    }
}

// Turns a nonzero system call result into an exception, so the child reports failure through its
// exit status.
void check(int result, const std::string& what)
{
    if (result != 0) {
        throw std::runtime_error(what);
    }
}

// capturing_ records whether capture is on, so TearDown stops it only when a test started it and
// did not stop it.
class RealCaptureTest : public vmtest::VmTest {
protected:
    // Stops any capture still running, then reads the journal empty, so entries from this test are
    // consumed here.
    void TearDown() override
    {
        if (capturing_) {
            driver.stopFS(scratch.path().c_str(), 0);
        }
        reader.drain(driver);
    }

    void startCapture()
    {
        driver.startFS(scratch.path().c_str(), 0);
        // Set only after startFS returns; if startFS throws, TearDown does not try to stop it.
        capturing_ = true;
    }

    void stopCapture()
    {
        driver.stopFS(scratch.path().c_str(), 0);
        capturing_ = false;
    }

    // The file changes pending in the journal under the scratch directory
    // (its own directory and the ones named in `directories`). A whole
    // file-system capture also sees the rest of the machine, so anything
    // else is left out.
    std::vector<Change> scratchChanges(const std::vector<vider_fid>& directories = {})
    {
        // Entries count as this test's when their parent directory is the scratch directory or one
        // of the directories passed in.
        std::vector<vider_fid> mine = directories;
        mine.push_back(identify(driver, scratch.path()));
        // Compares identifiers through sameFid after converting both to fsf_fid.
        const auto isMine = [&](const vider_fid& fid) {
            return std::any_of(mine.begin(), mine.end(), [&](const vider_fid& d) { return vmtest::sameFid(vmtest::asFsfFid(d), vmtest::asFsfFid(fid)); });
        };
        std::vector<Change> changes;
        // Starts at 0, so the first entry's sequence must be above 0. Each later entry must be
        // above the one before it.
        std::uint64_t lastSequence = 0;
        for (const JournalEntry& entry : reader.drain(driver)) {
            EXPECT_GT(entry.sequence, lastSequence) << "entries out of order";
            lastSequence = entry.sequence;
            // An overflow entry means entries were lost, and that fails the test.
            EXPECT_NE(entry.kind, static_cast<std::uint32_t>(VIDER_ENTRY_OVERFLOW)) << entry.text;
            // Only kinds from VIDER_ENTRY_CREATE to VIDER_ENTRY_ACCESS are kept. Snapshots and
            // other kinds are skipped.
            if (!isFileChange(entry.kind)) {
                continue;
            }
            Change change = changeOf(entry);
            // Filtered by parent directory, not by the file's own identifier. A change inside a
            // subdirectory is kept only if that subdirectory was passed in.
            if (isMine(change.detail.parent)) {
                EXPECT_EQ(entry.fsId, scratch.fsId());
                changes.push_back(change);
            }
        }
        return changes;
    }

private:
    bool capturing_ = false;
};

// Compares every byte of both identifiers.
bool same(const vider_fid& a, const vider_fid& b)
{
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

TEST_F(RealCaptureTest, ChangesByAnotherProcessComeBackInOrderWithTheirIdentifiers)
{
    const std::string first = scratch.at("first");
    const std::string second = scratch.at("second");
    const std::string kept = scratch.at("kept");
    const std::string directory = scratch.at("directory");
    startCapture();

    // All five changes happen in another process. Exit status 0 means every step succeeded.
    ASSERT_EQ(inChild([&] {
                  createAndWrite(first, "some bytes");
                  check(::rename(first.c_str(), second.c_str()), "rename");
                  check(::chmod(second.c_str(), 0600), "chmod");
                  createAndWrite(kept, "kept");
                  check(::mkdir(directory.c_str(), 0750), "mkdir");
              }),
              0);
    // Identifiers are taken after the changes. The file is looked up as "second", the name it was
    // renamed to from "first".
    const vider_fid file = identify(driver, second);
    const vider_fid keptFid = identify(driver, kept);
    const vider_fid directoryFid = identify(driver, directory);
    // Read before the deletion: fanotify merges a queued change with a later
    // one of the same file and name, which would move the deletion forward.
    std::vector<Change> changes = scratchChanges();
    // The deletion is read separately and appended, after the entries above were read.
    ASSERT_EQ(inChild([&] { check(::unlink(second.c_str()), "unlink"); }), 0);
    for (const Change& change : scratchChanges()) {
        changes.push_back(change);
    }

    const vider_fid parent = identify(driver, scratch.path());
    struct Expected {
        std::uint32_t kind;
        vider_fid fid;
        std::string name;
        std::string newName;
        bool directory;
    };
    // The eight expected changes in order. Each created file has a CREATE then a WRITE. The rename
    // carries both names, the chmod shows under the new name, the directory is flagged as one, and
    // the deletion comes last.
    const std::vector<Expected> expected = {
        {VIDER_ENTRY_CREATE, file, "first", "", false},
        {VIDER_ENTRY_WRITE, file, "first", "", false},
        {VIDER_ENTRY_RENAME, file, "first", "second", false},
        {VIDER_ENTRY_ATTRIB, file, "second", "", false},
        {VIDER_ENTRY_CREATE, keptFid, "kept", "", false},
        {VIDER_ENTRY_WRITE, keptFid, "kept", "", false},
        {VIDER_ENTRY_CREATE, directoryFid, "directory", "", true},
        {VIDER_ENTRY_DELETE, file, "second", "", false},
    };
    ASSERT_EQ(changes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("change " + std::to_string(i) + ": " + expected[i].name);
        EXPECT_EQ(changes[i].kind, expected[i].kind);
        // The entry's identifier must equal what getFID gives for the same file.
        EXPECT_TRUE(same(changes[i].fid, expected[i].fid)) << "identifier differs from getFID's";
        EXPECT_TRUE(same(changes[i].detail.parent, parent));
        EXPECT_EQ(changes[i].name, expected[i].name);
        EXPECT_EQ(changes[i].newName, expected[i].newName);
        EXPECT_EQ((changes[i].detail.flags & VIDER_CHANGE_DIRECTORY) != 0, expected[i].directory);
        // The rename stays within the scratch directory, so its new parent is the same directory.
        if (expected[i].kind == VIDER_ENTRY_RENAME) {
            EXPECT_TRUE(same(changes[i].detail.new_parent, parent));
        }
    }

    // An entry's identifier reaches the file: its attributes by identifier.
    const int directoryFd = ::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The directory descriptor tells openByFID which file system to resolve the identifier on.
    ASSERT_GE(directoryFd, 0);
    struct stat byIdentifier {};
    // changes[4] is the CREATE entry of "kept".
    EXPECT_EQ(driver.openByFID(directoryFd, vmtest::asFsfFid(changes[4].fid), &byIdentifier), 0);
    ::close(directoryFd);
    struct stat byPath {};
    ASSERT_EQ(::lstat(kept.c_str(), &byPath), 0);
    EXPECT_EQ(byIdentifier.st_ino, byPath.st_ino);
    EXPECT_EQ(byIdentifier.st_mode, byPath.st_mode);
    // 4 is the length of "kept", the content written.
    EXPECT_EQ(byIdentifier.st_size, 4);
    // Compared to the second only.
    EXPECT_EQ(byIdentifier.st_mtim.tv_sec, byPath.st_mtim.tv_sec);
}

TEST_F(RealCaptureTest, ChangesInANewDirectoryAreSeen)
{
    const std::string directory = scratch.at("made");
    startCapture();
    // Only the directory's creation happens here. It is read before anything happens inside it.
    ASSERT_EQ(inChild([&] { check(::mkdir(directory.c_str(), 0750), "mkdir"); }), 0);
    // inotify watches a new directory once its creation has been read, and a
    // journal read reads it: what happens inside after that is complete.
    std::vector<Change> changes = scratchChanges();
    // Created after the directory's creation has been read.
    ASSERT_EQ(inChild([&] { createAndWrite(directory + "/inside", "x"); }), 0);
    const vider_fid directoryFid = identify(driver, directory);
    // The new directory is passed in, so entries whose parent is "made" are kept.
    for (const Change& change : scratchChanges({directoryFid})) {
        changes.push_back(change);
    }
    // Three changes: CREATE "made", then CREATE and WRITE of "inside".
    ASSERT_EQ(changes.size(), 3U);
    EXPECT_EQ(changes[0].kind, static_cast<std::uint32_t>(VIDER_ENTRY_CREATE));
    EXPECT_EQ(changes[0].name, "made");
    EXPECT_EQ(changes[1].kind, static_cast<std::uint32_t>(VIDER_ENTRY_CREATE));
    EXPECT_EQ(changes[1].name, "inside");
    EXPECT_TRUE(same(changes[1].detail.parent, directoryFid));
    EXPECT_TRUE(same(changes[1].fid, identify(driver, directory + "/inside")));
    EXPECT_EQ(changes[2].kind, static_cast<std::uint32_t>(VIDER_ENTRY_WRITE));
}

TEST_F(RealCaptureTest, ExcludedPathsMakeNoEntries)
{
    const std::string excluded = scratch.at("excluded");
    const std::string kept = scratch.at("kept");
    ASSERT_EQ(::mkdir(excluded.c_str(), 0750), 0);
    ASSERT_EQ(::mkdir(kept.c_str(), 0750), 0);
    startCapture();
    // "excluded" is excluded only after capture has started.
    driver.addExclusion(excluded.c_str(), 2);

    ASSERT_EQ(inChild([&] {
                  createAndWrite(excluded + "/hidden", "x");
                  createAndWrite(kept + "/shown", "x");
              }),
              0);
    // Both directories are passed in, so an entry for "hidden" would pass the filter. Its absence
    // shows that the exclusion removed it.
    const std::vector<Change> changes =
        scratchChanges({identify(driver, excluded), identify(driver, kept)});
    // Two changes: the CREATE and WRITE of "shown".
    ASSERT_EQ(changes.size(), 2U);
    for (const Change& change : changes) {
        EXPECT_EQ(change.name, "shown");
    }
}

TEST_F(RealCaptureTest, AccessIsJournaledOnlyWhileAccessTimeRecordingIsOn)
{
    // The file is created before capture, so no CREATE or WRITE entry for it appears.
    const std::string file = scratch.writeFile("read-me", "content");
    startCapture();
    // Reads a single byte. A failed open is turned into -1 so check throws.
    const auto readFile = [&] {
        char byte = 0;
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        check(fd < 0 ? -1 : 0, "open");
        const ssize_t got = ::read(fd, &byte, 1);
        ::close(fd);
        check(got == 1 ? 0 : -1, "read");
    };

    // A read with access-time recording off adds nothing.
    ASSERT_EQ(inChild(readFile), 0);
    EXPECT_TRUE(scratchChanges().empty());

    // Recording is on only around the second read, and is turned off before the journal is read.
    driver.dcEnableATime(scratch.path().c_str(), true);
    ASSERT_EQ(inChild(readFile), 0);
    driver.dcEnableATime(scratch.path().c_str(), false);
    const std::vector<Change> changes = scratchChanges();
    // Exactly one ACCESS entry, from the second read.
    ASSERT_EQ(changes.size(), 1U);
    EXPECT_EQ(changes[0].kind, static_cast<std::uint32_t>(VIDER_ENTRY_ACCESS));
    EXPECT_EQ(changes[0].name, "read-me");
}

TEST_F(RealCaptureTest, StoppingCaptureStopsTheEntries)
{
    startCapture();
    // Made while capture is on.
    ASSERT_EQ(inChild([&] { createAndWrite(scratch.at("before"), "x"); }), 0);
    stopCapture();
    // Made after stopFS returned.
    ASSERT_EQ(inChild([&] { createAndWrite(scratch.at("after"), "x"); }), 0);

    const std::vector<Change> changes = scratchChanges();
    // Two changes: the CREATE and WRITE of "before". Nothing from "after".
    ASSERT_EQ(changes.size(), 2U);
    for (const Change& change : changes) {
        EXPECT_EQ(change.name, "before");
    }
}

} // namespace
} // namespace simtest
