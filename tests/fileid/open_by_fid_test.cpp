// SPDX-License-Identifier: LGPL-2.1-or-later
// openByFID: the caller's stat buffer first described by fstat of the
// supplied descriptor, then ten members overwritten from the driver's
// record, with the times' nanoseconds cleared; the result from the record's
// file type; ENOENT and ESTALE answered with -1.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "FileIdFixture.h"
#include "fileid/FileIdRecords.h"

namespace {

using flrsim::allZero;
using flrsim::Bytes;
using flrsim::fieldAt;
using flrsim::sliceAt;
using flrtest::bytesOfFid;
using flrtest::catchOx;
using flrtest::ErrnoCase;
using flrtest::fidPattern;
using flrtest::Thrown;

// What the driver reports for the identified file, written at the record's
// literal offsets.
struct DriverAttributes {
    std::uint64_t ino = 0x0102030405060708ULL;
    std::int32_t mode = S_IFREG | 0640;
    std::int32_t uid = 4321;
    std::int32_t gid = 8765;
    std::int64_t size = 0x123456789LL;
    std::uint64_t rdev = 0x0000000800000009ULL;
    std::int32_t nlink = 3;
    std::int64_t atime = 1000000001;
    std::int64_t mtime = 1000000002;
    std::int64_t ctime = 1000000003;
};

flrsim::Expectation& answerWith(flrsim::Expectation& expectation, const DriverAttributes& a)
{
    return expectation.writesValue(32, a.ino)
        .writesValue(40, a.mode)
        .writesValue(44, a.uid)
        .writesValue(48, a.gid)
        .writesValue(56, a.size)
        .writesValue(64, a.rdev)
        .writesValue(72, a.nlink)
        .writesValue(80, a.atime)
        .writesValue(88, a.mtime)
        .writesValue(96, a.ctime);
}

// Every byte of a stat buffer set to a value neither fstat nor the driver
// would leave, so that a member nobody wrote shows.
struct stat poisonedStat()
{
    struct stat st;
    std::memset(&st, 0xAB, sizeof st);
    return st;
}

// The driver's times are whole seconds: nothing of fstat's sub-second parts
// may remain, each of the three checked on its own.
void expectTheDriversWholeSecondTimes(const struct stat& st, const DriverAttributes& driverSays)
{
    EXPECT_EQ(st.st_atim.tv_sec, driverSays.atime);
    EXPECT_EQ(st.st_mtim.tv_sec, driverSays.mtime);
    EXPECT_EQ(st.st_ctim.tv_sec, driverSays.ctime);
    EXPECT_EQ(st.st_atim.tv_nsec, 0);
    EXPECT_EQ(st.st_mtim.tv_nsec, 0);
    EXPECT_EQ(st.st_ctim.tv_nsec, 0);
}

// Real open descriptors to supply, a file and a directory (callers usually
// pass a directory), both removed as soon as they are open so that nothing is
// left behind. The file has some data, so that it has blocks. Both have
// sub-second times that the driver's record cannot carry: a nanosecond part
// that survives the merge shows.
class OpenByFID : public flrtest::DriverTest {
protected:
    static constexpr long kAccessNanoseconds = 123456789;
    static constexpr long kModifyNanoseconds = 987654321;

    void SetUp() override
    {
        DriverTest::SetUp();
        char name[] = "/tmp/flr-open-by-fid-XXXXXX";
        fd = ::mkstemp(name);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        ::unlink(name);
        const std::vector<char> data(10000, 'd');
        ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        ASSERT_EQ(::fsync(fd), 0);
        ASSERT_NO_FATAL_FAILURE(setSubSecondTimes(fd, own));

        char directoryName[] = "/tmp/flr-open-by-fid-dir-XXXXXX";
        ASSERT_NE(::mkdtemp(directoryName), nullptr) << std::strerror(errno);
        directoryFd = ::open(directoryName, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int openError = errno;
        ::rmdir(directoryName);
        ASSERT_GE(directoryFd, 0) << std::strerror(openError);
        ASSERT_NO_FATAL_FAILURE(setSubSecondTimes(directoryFd, ownDirectory));
    }

    void TearDown() override
    {
        if (fd >= 0) {
            ::close(fd);
        }
        if (directoryFd >= 0) {
            ::close(directoryFd);
        }
        DriverTest::TearDown();
    }

    // Access and modification times with explicit nanoseconds; the change
    // time is the kernel's clock at that moment, whose nanoseconds must not
    // happen to be zero either, or a merge that forgot them would pass.
    static void setSubSecondTimes(int descriptor, struct stat& described)
    {
        const timespec times[2] = {{1500000000, kAccessNanoseconds}, {1600000000, kModifyNanoseconds}};
        ASSERT_EQ(::futimens(descriptor, times), 0) << std::strerror(errno);
        ASSERT_EQ(::fstat(descriptor, &described), 0) << std::strerror(errno);
        ASSERT_EQ(described.st_atim.tv_nsec, kAccessNanoseconds);
        ASSERT_EQ(described.st_mtim.tv_nsec, kModifyNanoseconds);
        ASSERT_NE(described.st_ctim.tv_nsec, 0);
    }

    // A descriptor number that is certainly not open.
    static int closedDescriptor()
    {
        const int closed = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::close(closed);
        return closed;
    }

    // The buffer is exactly what fstat wrote for the supplied file,
    // sub-second times included.
    void expectDescribesTheSuppliedFile(const struct stat& st)
    {
        EXPECT_EQ(st.st_dev, own.st_dev);
        EXPECT_EQ(st.st_ino, own.st_ino);
        EXPECT_EQ(st.st_mode, own.st_mode);
        EXPECT_EQ(st.st_nlink, own.st_nlink);
        EXPECT_EQ(st.st_uid, own.st_uid);
        EXPECT_EQ(st.st_gid, own.st_gid);
        EXPECT_EQ(st.st_rdev, own.st_rdev);
        EXPECT_EQ(st.st_size, own.st_size);
        EXPECT_EQ(st.st_blksize, own.st_blksize);
        EXPECT_EQ(st.st_blocks, own.st_blocks);
        EXPECT_EQ(st.st_atim.tv_sec, own.st_atim.tv_sec);
        EXPECT_EQ(st.st_mtim.tv_sec, own.st_mtim.tv_sec);
        EXPECT_EQ(st.st_ctim.tv_sec, own.st_ctim.tv_sec);
        EXPECT_EQ(st.st_atim.tv_nsec, kAccessNanoseconds);
        EXPECT_EQ(st.st_mtim.tv_nsec, kModifyNanoseconds);
        EXPECT_EQ(st.st_ctim.tv_nsec, own.st_ctim.tv_nsec);
    }

    int fd = -1;
    struct stat own {}; // fstat of fd, taken by the test itself
    int directoryFd = -1;
    struct stat ownDirectory {}; // fstat of directoryFd
};

TEST_F(OpenByFID, SendsTheDescriptorAndIdentifierInAClearedRecord)
{
    const fsf_fid fid = fidPattern(17);
    device->expect(flr::FLR_OPEN_BY_FID.number);

    driver->openByFID(fd, fid, nullptr);

    const Bytes sent = device->record(0);
    ASSERT_EQ(sent.size(), 104U);
    EXPECT_EQ(fieldAt<std::int32_t>(sent, 0), fd);
    EXPECT_TRUE(allZero(sent, 4, 4));
    EXPECT_EQ(sliceAt(sent, 8, 24), bytesOfFid(fid));
    EXPECT_TRUE(allZero(sent, 32, 72)) << "every attribute field and gap goes out as zero";
}

struct SuppliedCase {
    const char* name;
    bool directory;
};

void PrintTo(const SuppliedCase& value, std::ostream* out) { *out << value.name; }

class OpenByFIDMerge : public OpenByFID, public ::testing::WithParamInterface<SuppliedCase> {};

TEST_P(OpenByFIDMerge, MergesTheDriversTenMembersOverFstatOfTheSuppliedDescriptor)
{
    const int supplied = GetParam().directory ? directoryFd : fd;
    const struct stat& suppliedSays = GetParam().directory ? ownDirectory : own;
    const DriverAttributes driverSays;
    // A positive result is success, exactly like zero.
    answerWith(device->expect(flr::FLR_OPEN_BY_FID.number).returns(5), driverSays);
    // The test means something only if the driver's values differ from the
    // supplied file's.
    ASSERT_NE(suppliedSays.st_ino, driverSays.ino);
    ASSERT_NE(suppliedSays.st_size, driverSays.size);
    struct stat st = poisonedStat();

    EXPECT_EQ(driver->openByFID(supplied, fidPattern(1), &st), 0);

    // From the driver.
    EXPECT_EQ(st.st_ino, 0x0102030405060708ULL);
    EXPECT_EQ(st.st_mode, static_cast<mode_t>(S_IFREG | 0640));
    EXPECT_EQ(st.st_uid, 4321U);
    EXPECT_EQ(st.st_gid, 8765U);
    EXPECT_EQ(st.st_size, 0x123456789LL);
    EXPECT_EQ(st.st_rdev, 0x0000000800000009ULL);
    EXPECT_EQ(st.st_nlink, 3U);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000001);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000002);
    EXPECT_EQ(st.st_ctim.tv_sec, 1000000003);
    // Whole seconds, not the supplied file's nanoseconds.
    EXPECT_EQ(st.st_atim.tv_nsec, 0);
    EXPECT_EQ(st.st_mtim.tv_nsec, 0);
    EXPECT_EQ(st.st_ctim.tv_nsec, 0);
    // Kept from fstat of the supplied descriptor.
    EXPECT_EQ(st.st_dev, suppliedSays.st_dev);
    EXPECT_EQ(st.st_blksize, suppliedSays.st_blksize);
    EXPECT_EQ(st.st_blocks, suppliedSays.st_blocks);
}

INSTANTIATE_TEST_SUITE_P(FileId, OpenByFIDMerge,
                         ::testing::Values(SuppliedCase{"regular_file", false}, SuppliedCase{"directory", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpenByFID, ThirtyTwoBitFieldsAreTakenBitForBitAndNlinkWithItsSign)
{
    DriverAttributes driverSays;
    driverSays.mode = static_cast<std::int32_t>(0xFFFF81EDU); // high bits set, regular file, 0755
    driverSays.uid = -2;
    driverSays.gid = -3;
    driverSays.nlink = -1;
    answerWith(device->expect(flr::FLR_OPEN_BY_FID.number), driverSays);
    struct stat st = poisonedStat();

    // Only the file-type bits decide the result.
    EXPECT_EQ(driver->openByFID(fd, fidPattern(1), &st), 0);

    EXPECT_EQ(st.st_mode, static_cast<mode_t>(0xFFFF81EDU));
    EXPECT_EQ(st.st_uid, static_cast<uid_t>(0xFFFFFFFEU));
    EXPECT_EQ(st.st_gid, static_cast<gid_t>(0xFFFFFFFDU));
    EXPECT_EQ(st.st_nlink, static_cast<nlink_t>(-1)); // all ones at the width of st_nlink
}

struct TypeCase {
    const char* name;
    std::int32_t mode;
    int result;
};

void PrintTo(const TypeCase& value, std::ostream* out) { *out << value.name; }

class OpenByFIDType : public OpenByFID, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(OpenByFIDType, ResultFollowsTheRecordsFileTypeWithOrWithoutABuffer)
{
    DriverAttributes driverSays;
    driverSays.mode = GetParam().mode;
    answerWith(device->expect(flr::FLR_OPEN_BY_FID.number), driverSays);
    answerWith(device->expect(flr::FLR_OPEN_BY_FID.number), driverSays);
    struct stat st = poisonedStat();

    EXPECT_EQ(driver->openByFID(fd, fidPattern(1), &st), GetParam().result);
    EXPECT_EQ(driver->openByFID(fd, fidPattern(1), nullptr), GetParam().result);

    // Whatever the type, the buffer is filled from the record.
    EXPECT_EQ(st.st_mode, static_cast<mode_t>(GetParam().mode));
    EXPECT_EQ(st.st_ino, driverSays.ino);
    expectTheDriversWholeSecondTimes(st, driverSays);
}

INSTANTIATE_TEST_SUITE_P(FileId, OpenByFIDType,
                         ::testing::Values(TypeCase{"regular", S_IFREG | 0644, 0},
                                           TypeCase{"directory", S_IFDIR | 0755, 0},
                                           TypeCase{"symbolic_link", S_IFLNK | 0777, -2},
                                           TypeCase{"character_device", S_IFCHR | 0600, -2},
                                           TypeCase{"block_device", S_IFBLK | 0660, -2},
                                           TypeCase{"fifo", S_IFIFO | 0644, -2},
                                           TypeCase{"socket", S_IFSOCK | 0755, -2},
                                           TypeCase{"zero_mode", 0, -2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpenByFID, FstatFailureThrowsAndSendsNothing)
{
    const int closed = closedDescriptor();
    struct stat st = poisonedStat();

    const Thrown thrown = catchOx([&] { driver->openByFID(closed, fidPattern(1), &st); });

    EXPECT_EQ(thrown.function, "FlrDriver::openByFID");
    EXPECT_EQ(thrown.message, std::string("Failed to stat() supplied FD: ") + std::strerror(EBADF));
    EXPECT_EQ(thrown.file, "FlrDriver");
    EXPECT_EQ(thrown.code, EBADF);
    EXPECT_EQ(device->receivedCount(), 0U);
}

TEST_F(OpenByFID, WithoutABufferTheDescriptorGoesToTheDriverUnchecked)
{
    const int closed = closedDescriptor();
    DriverAttributes driverSays;
    driverSays.mode = S_IFDIR | 0700;
    answerWith(device->expect(flr::FLR_OPEN_BY_FID.number), driverSays);

    // No fstat: the closed descriptor is not caught by the library.
    EXPECT_EQ(driver->openByFID(closed, fidPattern(1), nullptr), 0);

    EXPECT_EQ(fieldAt<std::int32_t>(device->record(0), 0), closed);
}

class OpenByFIDGone : public OpenByFID, public ::testing::WithParamInterface<ErrnoCase> {};

TEST_P(OpenByFIDGone, ReturnsMinusOneAndTheBufferDescribesTheSuppliedFile)
{
    device->expect(flr::FLR_OPEN_BY_FID.number).fails(GetParam().error);
    device->expect(flr::FLR_OPEN_BY_FID.number).fails(GetParam().error);
    struct stat st = poisonedStat();

    EXPECT_EQ(driver->openByFID(fd, fidPattern(1), &st), -1);
    EXPECT_EQ(driver->openByFID(fd, fidPattern(1), nullptr), -1);

    expectDescribesTheSuppliedFile(st);
}

INSTANTIATE_TEST_SUITE_P(FileId, OpenByFIDGone,
                         ::testing::Values(ErrnoCase{"ENOENT", ENOENT}, ErrnoCase{"ESTALE", ESTALE}),
                         flrtest::errnoCaseName);

class OpenByFIDFailure : public OpenByFID, public ::testing::WithParamInterface<ErrnoCase> {};

TEST_P(OpenByFIDFailure, ThrowsAndTheBufferKeepsWhatFstatWrote)
{
    const int error = GetParam().error;
    device->expect(flr::FLR_OPEN_BY_FID.number).fails(error);
    struct stat st = poisonedStat();

    const Thrown thrown = catchOx([&] { driver->openByFID(fd, fidPattern(1), &st); });

    EXPECT_TRUE(flrtest::isCommandFailure(thrown, "FlrDriver::openByFID", "FLR_OPEN_BY_FID", error));
    expectDescribesTheSuppliedFile(st);
}

// EINVAL is an answer for readLink but a failure here.
INSTANTIATE_TEST_SUITE_P(FileId, OpenByFIDFailure,
                         ::testing::Values(ErrnoCase{"EINVAL", EINVAL}, ErrnoCase{"EIO", EIO},
                                           ErrnoCase{"EBADF", EBADF}, ErrnoCase{"EPERM", EPERM}),
                         flrtest::errnoCaseName);

} // namespace
