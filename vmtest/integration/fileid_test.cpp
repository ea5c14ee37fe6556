// SPDX-License-Identifier: LGPL-2.1-or-later
// Files by identifier through the library against the module, on real files
// of a tmpfs: identifiers from getFID round-tripping through openByFID and
// readLink, the answers for files that are gone, the kernel's refusals, and
// detail statistics for one file.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "VmTest.h"

namespace vmtest {
namespace {

// Tests identifier-based file access through FlrDriver on real files in the scratch tmpfs. SetUp
// first runs VmTest::SetUp to empty the journal. It then builds a regular file, a subdirectory, a
// relative symbolic link to the file and a FIFO, and opens the scratch directory as the descriptor
// that openByFID searches from; TearDown closes it. Tests take identifiers with getFID and compare
// what openByFID, readLink and the detail-statistics commands return against lstat and fstat.
class FileIdTest : public VmTest {
protected:
    void SetUp() override
    {
        VmTest::SetUp();
        dataFile = scratch.writeFile("data", "hello world");
        subDirectory = scratch.at("sub");
        link = scratch.at("link");
        fifo = scratch.at("pipe");
        // A failed ASSERT here ends SetUp and gtest skips the test body. TearDown still runs,
        // which is why it closes directoryFd only once it is open.
        ASSERT_EQ(::mkdir(subDirectory.c_str(), 0750), 0);
        // The target is relative, so the link resolves to the data file in the same directory.
        ASSERT_EQ(::symlink("data", link.c_str()), 0);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        directoryFd = ::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(directoryFd, 0);
        fsId = scratch.fsId();
    }

    void TearDown() override
    {
        if (directoryFd >= 0) {
            ::close(directoryFd);
        }
    }

    // lstat describes the link and the FIFO themselves rather than their targets. On failure the
    // error is recorded and a zeroed stat is returned.
    static struct stat lstatOf(const std::string& path)
    {
        struct stat st{};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st;
    }

    struct stat directoryStat() const
    {
        struct stat st{};
        EXPECT_EQ(::fstat(directoryFd, &st), 0);
        return st;
    }

    std::string dataFile;
    std::string subDirectory;
    std::string link;
    std::string fifo;
    int directoryFd = -1;
    std::uint64_t fsId = 0;
};

TEST_F(FileIdTest, OpenByFidReportsTheIdentifiedFilesAttributes)
{
    for (const std::string& path : {dataFile, subDirectory}) {
        SCOPED_TRACE(path);
        // false takes the path's own identifier. Its dev field equals the scratch directory's
        // st_dev, the module's file-system identifier.
        const fsf_fid fid = driver.getFID(path.c_str(), false);
        EXPECT_EQ(asViderFid(fid).dev, fsId);

        struct stat st;
        // Filling the buffer with 0xA5 first ensures that a field openByFID leaves unwritten
        // cannot match the expected value by accident.
        std::memset(&st, 0xA5, sizeof(st));
        // 0 means the identified file is a regular file or directory and the buffer holds its
        // attributes. The times are compared to the second only.
        EXPECT_EQ(driver.openByFID(directoryFd, fid, &st), 0);

        const struct stat expected = lstatOf(path);
        EXPECT_EQ(st.st_ino, expected.st_ino);
        EXPECT_EQ(st.st_mode, expected.st_mode);
        EXPECT_EQ(st.st_nlink, expected.st_nlink);
        EXPECT_EQ(st.st_uid, expected.st_uid);
        EXPECT_EQ(st.st_gid, expected.st_gid);
        EXPECT_EQ(st.st_size, expected.st_size);
        EXPECT_EQ(st.st_rdev, expected.st_rdev);
        EXPECT_EQ(st.st_atim.tv_sec, expected.st_atim.tv_sec);
        EXPECT_EQ(st.st_mtim.tv_sec, expected.st_mtim.tv_sec);
        EXPECT_EQ(st.st_ctim.tv_sec, expected.st_ctim.tv_sec);
        // The rest is the supplied descriptor's own, from fstat.
        const struct stat directory = directoryStat();
        EXPECT_EQ(st.st_dev, directory.st_dev);
        EXPECT_EQ(st.st_blksize, directory.st_blksize);
        EXPECT_EQ(st.st_blocks, directory.st_blocks);
    }
}

TEST_F(FileIdTest, OtherFileTypesAnswerMinusTwo)
{
    struct Case {
        std::string path;
        mode_t type;
    };
    for (const Case& item : {Case{link, S_IFLNK}, Case{fifo, S_IFIFO}}) {
        SCOPED_TRACE(item.path);
        const fsf_fid fid = driver.getFID(item.path.c_str(), false);
        struct stat st{};
        // -2 marks a file that is neither regular nor a directory. The buffer still receives its
        // type and inode, and a null buffer gives the same answer.
        EXPECT_EQ(driver.openByFID(directoryFd, fid, &st), -2);
        EXPECT_EQ(st.st_mode & S_IFMT, item.type);
        EXPECT_EQ(st.st_ino, lstatOf(item.path).st_ino);
        EXPECT_EQ(driver.openByFID(directoryFd, fid, nullptr), -2);
    }
}

TEST_F(FileIdTest, TheFlagFollowsAFinalSymbolicLink)
{
    const fsf_fid followed = driver.getFID(link.c_str(), true);
    const fsf_fid linkItself = driver.getFID(link.c_str(), false);
    // Following the final link yields the data file's identifier, which differs from the link's
    // own.
    EXPECT_TRUE(sameFid(followed, driver.getFID(dataFile.c_str(), false)));
    EXPECT_FALSE(sameFid(followed, linkItself));
}

TEST_F(FileIdTest, ReadLinkReturnsTheLinkTextByIdentifier)
{
    std::string longTarget;
    // Target of 250 eight-byte segments, 2000 bytes, so readLink has to return text far longer
    // than the short targets.
    while (longTarget.size() < 2000) {
        longTarget += "segment/";
    }
    const std::string dangling = scratch.at("dangling");
    const std::string longLink = scratch.at("long");
    ASSERT_EQ(::symlink("no/such/target", dangling.c_str()), 0);
    ASSERT_EQ(::symlink(longTarget.c_str(), longLink.c_str()), 0);

    EXPECT_EQ(driver.readLink(fsId, driver.getFID(link.c_str(), false)), "data");
    // A dangling link still reads back, since only the link's own text is read.
    EXPECT_EQ(driver.readLink(fsId, driver.getFID(dangling.c_str(), false)), "no/such/target");
    EXPECT_EQ(driver.readLink(fsId, driver.getFID(longLink.c_str(), false)), longTarget);
    // The module answers EINVAL for a file that is no link, as readlink() does.
    EXPECT_EQ(driver.readLink(fsId, driver.getFID(dataFile.c_str(), false)), "");
}

TEST_F(FileIdTest, GoneFilesAnswerMinusOneAndAnEmptyLink)
{
    const fsf_fid dataFid = driver.getFID(dataFile.c_str(), false);
    const fsf_fid linkFid = driver.getFID(link.c_str(), false);
    // held is opened before its unlink, so its inode stays in use while its name is gone.
    const std::string held = scratch.writeFile("held", "still open");
    const int heldFd = ::open(held.c_str(), O_RDONLY);
    ASSERT_GE(heldFd, 0);
    const fsf_fid heldFid = driver.getFID(held.c_str(), false);
    ASSERT_EQ(::unlink(dataFile.c_str()), 0);
    ASSERT_EQ(::unlink(link.c_str()), 0);
    ASSERT_EQ(::unlink(held.c_str()), 0);

    struct stat st{};
    // -1 marks an identifier whose file is gone.
    EXPECT_EQ(driver.openByFID(directoryFd, dataFid, &st), -1);
    EXPECT_EQ(st.st_ino, directoryStat().st_ino) << "the buffer keeps the descriptor's own attributes";
    EXPECT_EQ(driver.openByFID(directoryFd, heldFid, nullptr), -1) << "deleted while still open";
    EXPECT_EQ(driver.readLink(fsId, linkFid), "");
    ::close(heldFd);
}

TEST_F(FileIdTest, DescriptorOnAnotherFileSystemIsRefused)
{
    const int procFd = ::open("/proc", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(procFd, 0);
    const fsf_fid fid = driver.getFID(dataFile.c_str(), false);

    // The /proc descriptor lies on another file system than the identifier, which the module
    // refuses with EXDEV.
    const Thrown thrown = catchOx([&] { driver.openByFID(procFd, fid, nullptr); });
    EXPECT_EQ(thrown.function, "FlrDriver::openByFID");
    EXPECT_EQ(thrown.message, commandFailure("FLR_OPEN_BY_FID", EXDEV));
    EXPECT_EQ(thrown.code, EXDEV);
    ::close(procFd);

    // Without a stat buffer the library sends the descriptor unchecked.
    const Thrown notOpen = catchOx([&] { driver.openByFID(987, fid, nullptr); });
    // 987 is a descriptor the test never opens, so the module's lookup fails with EBADF.
    EXPECT_EQ(notOpen.message, commandFailure("FLR_OPEN_BY_FID", EBADF));
}

TEST_F(FileIdTest, GetFidRefusals)
{
    const Thrown missing = catchOx([&] { driver.getFID(scratch.at("missing").c_str(), false); });
    EXPECT_EQ(missing.function, "FlrDriver::getFID");
    EXPECT_EQ(missing.message, commandFailure("FLR_GET_FID", ENOENT));
    EXPECT_EQ(missing.code, ENOENT);

    // proc cannot find a file again by handle, so it hands out none.
    const Thrown proc = catchOx([&] { driver.getFID("/proc/self/status", true); });
    EXPECT_EQ(proc.message, commandFailure("FLR_GET_FID", EOPNOTSUPP));
}

TEST_F(FileIdTest, DetailStatisticsCountTheFilesWrites)
{
    const fsf_fid fid = driver.getFID(dataFile.c_str(), false);
    const fsf_fid other = driver.getFID(subDirectory.c_str(), false);
    const std::string bytes(300, 'w');

    // Only writes to fid count. The 50-byte write to the subdirectory is skipped, so 100 + 200 +
    // 300 = 600 bytes in 3 writes, while all four injections reach the journal.
    driver.startDetailStat(fsId, fid);
    driver.injectTWRITE(fsId, fid, 0, bytes.data(), 100);
    driver.injectTWRITE(fsId, other, 0, bytes.data(), 50);
    driver.injectTWRITE(fsId, fid, 0, bytes.data(), 200);
    driver.injectTWRITE(fsId, fid, 0, bytes.data(), 300);
    unsigned long long written = 0;
    int writes = 0;
    driver.stopDetailStat(fsId, fid, &written, &writes);
    EXPECT_EQ(written, 600U);
    EXPECT_EQ(writes, 3);
    EXPECT_EQ(reader.drain(driver).size(), 4U);

    // The first stop ended the tracking, so a second stop is refused with EINVAL and leaves the
    // outputs as they were.
    const Thrown notStarted = catchOx([&] { driver.stopDetailStat(fsId, fid, &written, &writes); });
    EXPECT_EQ(notStarted.function, "FlrDriver::stopDetailStat");
    EXPECT_EQ(notStarted.message, commandFailure("FLR_STOP_DETAIL_STAT", EINVAL));
    EXPECT_EQ(written, 600U) << "a failed stop writes nothing";
}

TEST_F(FileIdTest, DetailStatisticsRefusals)
{
    const fsf_fid fid = driver.getFID(dataFile.c_str(), false);
    driver.startDetailStat(fsId, fid);
    const Thrown twice = catchOx([&] { driver.startDetailStat(fsId, fid); });
    EXPECT_EQ(twice.function, "FlrDriver::startDetailStat");
    EXPECT_EQ(twice.message, commandFailure("FLR_START_DETAIL_STAT", EBUSY));
    // Null outputs are accepted. Stopping here means the starts below are not refused as busy.
    driver.stopDetailStat(fsId, fid, nullptr, nullptr);

    const Thrown unknownFs = catchOx([&] { driver.startDetailStat(~0ULL, fid); });
    EXPECT_EQ(unknownFs.code, ENOENT);

    ASSERT_EQ(::unlink(dataFile.c_str()), 0);
    // Once the file is unlinked its identifier is stale, and a start answers ESTALE.
    const Thrown gone = catchOx([&] { driver.startDetailStat(fsId, fid); });
    EXPECT_EQ(gone.code, ESTALE);
}

} // namespace
} // namespace vmtest
