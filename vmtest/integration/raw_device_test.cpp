// SPDX-License-Identifier: LGPL-2.1-or-later
// The module on its own, past the library: what it answers for command
// numbers it does not know and for records at addresses the kernel cannot
// reach. The library never sends these, so they are sent here directly.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "VmTest.h"

namespace vmtest {
namespace {

class RawDeviceTest : public VmTest {
protected:
    void SetUp() override
    {
        VmTest::SetUp();
        fd = ::open("/dev/vider", O_RDWR);
        ASSERT_GE(fd, 0);
    }

    void TearDown() override
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }

    // errno of a command that must fail, 0 if it succeeded.
    int refusal(unsigned long number, void* record) const
    {
        errno = 0;
        return ::ioctl(fd, number, record) < 0 ? errno : 0;
    }

    int fd = -1;
};

TEST_F(RawDeviceTest, NumbersThatDoNotMatchARecordAreENOTTY)
{
    std::uint8_t record[4096] = {};
    struct Case {
        const char* what;
        unsigned long number;
    };
    const Case cases[] = {
        {"number 1, never issued", _IOW('F', 1, std::uint32_t)},
        {"START_FS with the wrong size", _IOW('F', 12, char[2048])},
        {"START_FS read instead of written", _IOR('F', 12, flr_start_fs_args)},
        {"another type letter", _IOW('G', 12, flr_start_fs_args)},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        EXPECT_EQ(refusal(item.number, record), ENOTTY);
    }
}

TEST_F(RawDeviceTest, RecordsAtUnreachableAddressesAreEFAULT)
{
    void* unreachable = reinterpret_cast<void*>(std::uintptr_t{8});
    struct Case {
        const char* what;
        unsigned long number;
    };
    const Case cases[] = {
        {"written record", FLR_IOC_START_FS},
        {"read record", FLR_IOC_INJECT_NOOP},
        {"read and written record", FLR_IOC_STAT_FS},
        {"read and written record with a result", FLR_IOC_INJECT_SNAP},
        {"last error", FLR_IOC_GET_LAST_ERROR},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        EXPECT_EQ(refusal(item.number, unreachable), EFAULT);
    }
    // A command whose answer cannot be delivered has no effect either.
    EXPECT_TRUE(reader.drain(driver).empty());
}

TEST_F(RawDeviceTest, RecordInReadOnlyMemoryIsEFAULTForACommandThatAnswers)
{
    // A page the kernel can read but not write: the answer cannot be
    // delivered, so the injection must not happen.
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    void* page = ::mmap(nullptr, static_cast<std::size_t>(pageSize), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    EXPECT_EQ(refusal(FLR_IOC_INJECT_NOOP, page), EFAULT);
    EXPECT_EQ(refusal(FLR_IOC_INJECT_SNAP, page), EFAULT);
    ::munmap(page, static_cast<std::size_t>(pageSize));
    EXPECT_TRUE(reader.drain(driver).empty());
}

} // namespace
} // namespace vmtest
