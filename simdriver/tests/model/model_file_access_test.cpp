// SPDX-License-Identifier: LGPL-2.1-or-later
// Files by identifier on real files: identifiers from getFID, their
// attributes from openByFID, link texts from readLink, files that are gone,
// identifiers of another file system, detail statistics, and the way the
// model finds files when the kernel refuses it handles.

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ModelFixture.h"

namespace vidersim::test {
namespace {

// Checks the driver model's by-identifier operations against real files in the fixture's temporary
// directory. Each test gets an identifier from getFID and hands it back to openByFID, readLink,
// startDetailStat or stopDetailStat, then compares the answer with what lstat reports or what was
// written. The fixture opens the test directory once per test and closes it after; openByFID takes
// that descriptor as the one whose file system the identifier must match. Refusals are either
// caught with catchOx, whose code is an errno value, or read back through lastError. Two tests
// fork a child that drops CAP_DAC_READ_SEARCH, so the model cannot use kernel handles and must
// find files by a path it already knows; the child's exit code carries the number of the first
// check that failed.
class ModelFileAccessTest : public ModelTest {
protected:
    void SetUp() override
    {
        ModelTest::SetUp();
        directoryFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // A fatal failure here skips the test body, but TearDown still runs, which is why it
        // checks the descriptor before closing it.
        ASSERT_GE(directoryFd, 0);
    }
    void TearDown() override
    {
        // directoryFd stays -1 when the open in SetUp failed, so only a descriptor that was really
        // opened is closed.
        if (directoryFd >= 0) {
            ::close(directoryFd);
        }
        ModelTest::TearDown();
    }

    // Every openByFID call in these tests passes this descriptor, except the one that deliberately
    // uses a descriptor on another file system.
    int directoryFd = -1;
};

TEST_F(ModelFileAccessTest, IdentifiesFilesAndReportsTheirAttributes)
{
    writeFile("file", "12345");
    ASSERT_EQ(::mkdir(path("dir").c_str(), 0750), 0);
    ASSERT_EQ(::symlink("file", path("link").c_str()), 0);
    // result is what openByFID returns, and identifiedAs names the path whose lstat attributes
    // must match what openByFID fills in, whatever that result is.
    struct Case {
        const char* name;
        bool follow;
        int result;
        const char* identifiedAs; // the file whose attributes are reported
    };
    // The unfollowed link gets an identifier of the link itself: openByFID answers -2 but still
    // reports the link's own attributes. When the link is followed, the identifier is the target
    // file's and the answer is 0.
    const Case cases[] = {
        {"file", false, 0, "file"},
        {"dir", false, 0, "dir"},
        {"link", false, -2, "link"},
        {"link", true, 0, "file"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const fsf_fid fid = driver->getFID(path(item.name).c_str(), item.follow);
        // Every identifier carries, as dev, the file system id of the test directory.
        EXPECT_EQ(toVider(fid).dev, fsId);
        struct stat expected {};
        // lstat rather than stat, so that the expected attributes for "link" are those of the link
        // and not of its target.
        ASSERT_EQ(::lstat(path(item.identifiedAs).c_str(), &expected), 0);
        struct stat reported {};
        // The attributes are compared below even in the -2 case, so openByFID must fill reported
        // before returning that value.
        EXPECT_EQ(driver->openByFID(directoryFd, fid, &reported), item.result);
        EXPECT_EQ(reported.st_ino, expected.st_ino);
        EXPECT_EQ(reported.st_mode, expected.st_mode);
        EXPECT_EQ(reported.st_size, expected.st_size);
        EXPECT_EQ(reported.st_nlink, expected.st_nlink);
        EXPECT_EQ(reported.st_uid, expected.st_uid);
        // Only whole seconds of the modification time are compared.
        EXPECT_EQ(reported.st_mtim.tv_sec, expected.st_mtim.tv_sec);
    }
    // Following the link and naming the file directly must yield the same identifier.
    EXPECT_TRUE(sameIdentifier(toVider(driver->getFID(path("link").c_str(), true)),
                               toVider(driver->getFID(path("file").c_str(), false))));
}

TEST_F(ModelFileAccessTest, ReadsLinksByIdentifier)
{
    writeFile("file", "x");
    // One byte under VIDER_LINK_TARGET_SIZE is read back whole, while exactly
    // VIDER_LINK_TARGET_SIZE bytes is refused with ENAMETOOLONG.
    const std::string fits(VIDER_LINK_TARGET_SIZE - 1, 't');
    const std::string tooLong(VIDER_LINK_TARGET_SIZE, 't');
    ASSERT_EQ(::symlink("target/of the link", path("link").c_str()), 0);
    ASSERT_EQ(::symlink(fits.c_str(), path("fits").c_str()), 0);
    ASSERT_EQ(::symlink(tooLong.c_str(), path("too-long").c_str()), 0);

    EXPECT_EQ(driver->readLink(fsId, driver->getFID(path("link").c_str(), false)), "target/of the link");
    EXPECT_EQ(driver->readLink(fsId, driver->getFID(path("fits").c_str(), false)), fits);
    const fsf_fid longFid = driver->getFID(path("too-long").c_str(), false);
    // An over-long link text makes readLink throw, and catchOx returns the thrown code.
    EXPECT_EQ(flrtest::catchOx([&] { driver->readLink(fsId, longFid); }).code, ENAMETOOLONG);
    EXPECT_EQ(lastError().text, "FLR_READLINK: the link text is longer than the target field");

    // A regular file is not refused by throwing: readLink returns an empty string and records
    // EINVAL as the last error.
    EXPECT_EQ(driver->readLink(fsId, driver->getFID(path("file").c_str(), false)), "");
    EXPECT_EQ(lastError().code, EINVAL);
    EXPECT_EQ(lastError().text, "FLR_READLINK: the file is not a symbolic link");
}

TEST_F(ModelFileAccessTest, FileThatIsGoneIsStaleEvenWhileHeldOpen)
{
    writeFile("deleted", "x");
    writeFile("held", "x");
    ASSERT_EQ(::symlink("somewhere", path("link").c_str()), 0);
    // All three identifiers are taken while the files still exist; every check below runs after
    // they have been unlinked.
    const fsf_fid deleted = driver->getFID(path("deleted").c_str(), false);
    const fsf_fid held = driver->getFID(path("held").c_str(), false);
    const fsf_fid link = driver->getFID(path("link").c_str(), false);
    // Keeping "held" open keeps its inode alive after the unlink, yet openByFID must still treat
    // it as gone.
    const int heldFd = ::open(path("held").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(heldFd, 0);
    ASSERT_EQ(::unlink(path("deleted").c_str()), 0);
    ASSERT_EQ(::unlink(path("held").c_str()), 0);
    ASSERT_EQ(::unlink(path("link").c_str()), 0);

    // nullptr is passed for the attributes, since only the answer and the last error are checked.
    EXPECT_EQ(driver->openByFID(directoryFd, deleted, nullptr), -1);
    EXPECT_EQ(lastError().code, ESTALE);
    EXPECT_EQ(lastError().text, "FLR_OPEN_BY_FID: the file is gone");
    EXPECT_EQ(driver->openByFID(directoryFd, held, nullptr), -1);
    // A gone link makes readLink return an empty string, with ENOENT as the last error rather than
    // ESTALE.
    EXPECT_EQ(driver->readLink(fsId, link), "");
    EXPECT_EQ(lastError().code, ENOENT);
    // startDetailStat refuses a gone file by throwing ESTALE.
    EXPECT_EQ(flrtest::catchOx([&] { driver->startDetailStat(fsId, deleted); }).code, ESTALE);
    ::close(heldFd);
}

TEST_F(ModelFileAccessTest, DescriptorOnAnotherFileSystemIsRefusedWithExdev)
{
    // /dev/shm serves as a directory on a different file system. The test is skipped when it is
    // missing or lies on the same device as the test directory.
    const int other = ::open("/dev/shm", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (other < 0) {
        GTEST_SKIP() << "no /dev/shm";
    }
    struct stat status {};
    ASSERT_EQ(::fstat(other, &status), 0);
    if (status.st_dev == fsId) {
        ::close(other);
        GTEST_SKIP() << "/dev/shm is on the temporary directory's file system";
    }
    writeFile("file", "x");
    const fsf_fid fid = driver->getFID(path("file").c_str(), false);
    // A descriptor on another file system makes openByFID throw EXDEV instead of returning -1.
    EXPECT_EQ(flrtest::catchOx([&] { driver->openByFID(other, fid, nullptr); }).code, EXDEV);
    // The text names the identifier's file system first, then the descriptor's.
    EXPECT_EQ(lastError().text, "FLR_OPEN_BY_FID: the identifier names file system " + std::to_string(fsId) +
                                    ", not " + std::to_string(status.st_dev));
    ::close(other);
}

TEST_F(ModelFileAccessTest, DetailStatisticsCountTheFilesTwriteInjections)
{
    writeFile("file", "x");
    writeFile("other", "x");
    const fsf_fid fid = driver->getFID(path("file").c_str(), false);
    const fsf_fid other = driver->getFID(path("other").c_str(), false);
    // This write comes before startDetailStat, so its 6 bytes are not counted.
    driver->injectTWRITE(fsId, fid, 0, "before", 6);
    driver->startDetailStat(fsId, fid);
    const std::string block(20, 'b');
    // Counted writes: 10 + 20 + 0 bytes gives 30 bytes in 3 writes. The zero-length write counts
    // as a write.
    driver->injectTWRITE(fsId, fid, 0, block.data(), 10);
    driver->injectTWRITE(fsId, fid, 0, block.data(), 20);
    driver->injectTWRITE(fsId, fid, 0, nullptr, 0);
    // Writes to another file, and to the same identifier on file system fsId + 1, are not counted.
    driver->injectTWRITE(fsId, other, 0, block.data(), 5);
    driver->injectTWRITE(fsId + 1, fid, 0, block.data(), 5);

    unsigned long long bytes = 0;
    int writes = 0;
    driver->stopDetailStat(fsId, fid, &bytes, &writes);
    EXPECT_EQ(bytes, 30U);
    EXPECT_EQ(writes, 3);
    // Once stopped, the statistics are gone, and a second stopDetailStat is refused with EINVAL.
    EXPECT_EQ(flrtest::catchOx([&] { driver->stopDetailStat(fsId, fid, &bytes, &writes); }).code, EINVAL);
}

// Drops CAP_DAC_READ_SEARCH from this (child) process, as an ordinary user
// runs without it: open_by_handle_at then refuses with EPERM.
bool dropReadSearch()
{
    // Version 3 headers take two data words. pid 0 names the calling process.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Two words are needed because version 3 splits the 64 capability bits across two
    // __user_cap_data_struct entries.
    __user_cap_data_struct data[2]{};
    // If the current sets cannot be read, nothing is changed and the caller is told the drop
    // failed.
    if (::syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    // Only the effective bit is cleared; the permitted set is left unchanged. CAP_DAC_READ_SEARCH
    // is below 32, so its bit lies in the first word.
    data[0].effective &= ~(1U << CAP_DAC_READ_SEARCH);
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Runs `check` in a child without CAP_DAC_READ_SEARCH: its exit code is the
// number of the first check that failed, 0 when all held.
template <typename Check>
int inChildWithoutHandles(Check check)
{
    // The check runs in a forked child, so the capability drop never affects the test process. The
    // child works on a copy of the parent's memory, driver included.
    const pid_t child = ::fork();
    // alarm ends a stuck child with SIGALRM. 100 reports a failed drop, and _exit leaves without
    // running the test framework's exit handlers in the child.
    if (child == 0) {
        ::alarm(20); // never outlives a stuck check
        ::_exit(dropReadSearch() ? check() : 100);
    }
    int status = 0;
    // -1 means the fork or the wait failed.
    if (child < 0 || ::waitpid(child, &status, 0) != child) {
        return -1;
    }
    // -2 means the child did not exit normally, for example when it was killed by the alarm. Exit
    // codes are cut to 8 bits, so checks return small numbers.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

TEST_F(ModelFileAccessTest, WithoutHandlePermissionFilesAreFoundByTheirLastKnownPath)
{
    writeFile("file", "12345");
    writeFile("deleted", "x");
    ASSERT_EQ(::symlink("file", path("link").c_str()), 0);
    // Identifiers and paths are taken in the parent, while the model can still see each file under
    // its path.
    const fsf_fid file = driver->getFID(path("file").c_str(), false);
    const fsf_fid deleted = driver->getFID(path("deleted").c_str(), false);
    const fsf_fid link = driver->getFID(path("link").c_str(), false);
    ASSERT_EQ(::unlink(path("deleted").c_str()), 0);
    struct stat expected {};
    ASSERT_EQ(::stat(path("file").c_str(), &expected), 0);

    // A file the model never saw a path of, known to be there.
    writeFile("unseen", "x");
    vider_fid unseen{};
    ASSERT_EQ(identifyPath(AT_FDCWD, path("unseen").c_str(), false, unseen), 0);

    // Checks 1 to 4 return their own number on failure, so the test's exit status tells which one
    // failed.
    const int failed = inChildWithoutHandles([&] {
        struct stat reported {};
        if (driver->openByFID(directoryFd, file, &reported) != 0 || reported.st_ino != expected.st_ino) {
            return 1;
        }
        // A file unlinked before the fork stays gone, even when it is looked up by its last known
        // path.
        if (driver->openByFID(directoryFd, deleted, nullptr) != -1) {
            return 2;
        }
        if (driver->readLink(fsId, link) != "file") {
            return 3;
        }
        if (driver->openByFID(directoryFd, toLibrary(unseen), nullptr) != -1) {
            return 4;
        }
        return 0;
    });
    // 100 is the child's answer when the capability could not be dropped, not a check number.
    if (failed == 100) {
        GTEST_SKIP() << "cannot drop CAP_DAC_READ_SEARCH here";
    }
    EXPECT_EQ(failed, 0);
}

TEST_F(ModelFileAccessTest, WithoutHandlePermissionCapturedChangesTellWhereFilesAre)
{
    writeFile("renamed", "abc");
    vider_fid fid{};
    ASSERT_EQ(identifyPath(AT_FDCWD, path("renamed").c_str(), false, fid), 0);
    // A creation event for this file, naming it and its directory, is queued on the capture.
    // Collecting changes is what lets the model learn where the file is.
    ChangeEvent created;
    created.kind = VIDER_ENTRY_CREATE;
    created.fsId = fsId;
    created.fid = fid;
    created.name = "renamed";
    created.directoryPath = directory;
    capture->queued.push_back(created);
    // collectChanges runs in the parent before the fork, so the child inherits a model that
    // already knows the path.
    device->model().collectChanges();

    const int failed = inChildWithoutHandles([&] {
        struct stat reported {};
        // The size of 3 matches the "abc" written above, which shows that the right file was
        // opened.
        return driver->openByFID(directoryFd, toLibrary(fid), &reported) == 0 && reported.st_size == 3 ? 0 : 1;
    });
    if (failed == 100) {
        GTEST_SKIP() << "cannot drop CAP_DAC_READ_SEARCH here";
    }
    EXPECT_EQ(failed, 0);
}

} // namespace
} // namespace vidersim::test
