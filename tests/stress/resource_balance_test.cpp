// SPDX-License-Identifier: LGPL-2.1-or-later
// Thousands of constructions, destructions and failing calls leave the
// process's descriptor count and heap where they started.

#include <dirent.h>
#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <memory>

#include <gtest/gtest.h>

#include "FlrDriver.h"
#include "SimulatedDevice.h"
#include "journal/JournalRecords.h"

namespace {

constexpr int kIterations = 2000;

// Fails every reset with EIO and answers everything else; keeps nothing but a
// counter, so the heap it uses does not grow with the commands it sees.
class CountingDevice : public flrsim::Device {
public:
    int handleIoctl(unsigned long request, void*) override
    {
        commands.fetch_add(1);
        return request == flr::FLR_RESET_SEQNUM.number ? -EIO : 1;
    }
    std::atomic<long> commands{0};
};

int openDescriptorCount()
{
    int count = 0;
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (readdir(fds) != nullptr) {
            ++count;
        }
        closedir(fds);
    }
    return count;
}

// Bytes in use on the C library's heap. The sanitizers bring allocators (and
// leak checks) of their own; there it reads 0 and the leak check speaks.
std::size_t heapInUse()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return 0;
#else
    return mallinfo2().uordblks;
#endif
}

// A handle that fails to open, then one that opens, fails a command, has a
// null path refused, answers a command, and closes.
void round()
{
    flrsim::DeviceNode::failOpenWith(EACCES);
    try {
        FlrDriver refused;
        ADD_FAILURE() << "the open should have failed";
    } catch (const OxException&) {
    }
    flrsim::DeviceNode::failOpenWith(0);

    FlrDriver driver;
    try {
        driver.resetSeqNum();
        ADD_FAILURE() << "the reset should have failed";
    } catch (const OxException&) {
    }
    try {
        driver.startFS(nullptr, 0);
        ADD_FAILURE() << "a null path should have been refused";
    } catch (const OxException&) {
    }
    unsigned long long value = 0;
    driver.injectNOOP(&value, nullptr);
}

TEST(ResourceBalance, ManyHandlesAndFailuresLeakNoDescriptorAndNoMemory)
{
    auto device = std::make_shared<CountingDevice>();
    flrsim::DeviceNode::install(device);
    round(); // first-use allocations (error texts, locale) happen here
    const int descriptorsBefore = openDescriptorCount();
    const long locksBefore = OxCriticalSectionH::liveCount();
    const std::size_t heapBefore = heapInUse();

    for (int i = 0; i < kIterations; ++i) {
        round();
    }

    EXPECT_EQ(heapInUse(), heapBefore);
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
    EXPECT_EQ(flrsim::DeviceNode::openDescriptorCount(), 0);
    EXPECT_EQ(OxCriticalSectionH::liveCount(), locksBefore);
    EXPECT_EQ(device->commands.load(), 2L * (kIterations + 1));
    flrsim::DeviceNode::reset();
}

} // namespace
