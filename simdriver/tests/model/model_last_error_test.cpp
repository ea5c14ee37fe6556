// SPDX-License-Identifier: LGPL-2.1-or-later
// The last error's texts, records the caller could not hand over, faults on
// demand, and the model's status lines.

#include <sys/mman.h>
#include <sys/stat.h>

#include <functional>

#include "MappedPage.h"
#include "ModelFixture.h"

namespace vidersim::test {
namespace {

using ModelLastErrorTest = ModelTest;

// Checks the model's last-error record and its fault injection. Each refusal stores the command's
// name together with a reason. Successes and empty reads leave the record as it was. Request
// records that cannot be read or written are refused with EFAULT, without any effect. setFault
// makes a named command fail with a chosen errno, either a given number of times or, with -1, on
// every call until clearFaults. A fault on FLR_GET_LAST_ERROR does not replace the record it
// protects. status reports the capture mechanism, each file system, the journal's entry count and
// bytes, and the active faults, one line each. Thrown records whether a call threw OxException
// and, if so, its code.
struct Thrown {
    bool refused;
    int code;
};

TEST_F(ModelLastErrorTest, NothingRefusedYetReadsAsNoError)
{
    // A fresh model has the flag clear, code 0 and empty text.
    const LastError last = lastError();
    EXPECT_FALSE(last.flag);
    EXPECT_EQ(last.code, 0);
    EXPECT_EQ(last.text, "");
}

TEST_F(ModelLastErrorTest, TextNamesTheCommandAndTheModulesReason)
{
    struct Case {
        std::function<void()> refuse;
        std::string text;
    };
    const std::string missing = path("missing");
    // Each call is refused, and the last error's text must name the command and then the reason.
    // 4242 is an id that no captured file system has.
    const Case cases[] = {
        {[&] { driver->startFS(missing.c_str(), 0); }, "FLR_START_FS: cannot resolve " + missing},
        {[&] { driver->startFS("/proc", 0); }, "FLR_START_FS: /proc is on the pseudo file system proc"},
        {[&] { driver->stopFS(4242UL, 0); }, "FLR_STOP_FS_EXT: the file system is not being captured"},
        {[&] { driver->statFS(4242ULL); }, "FLR_STAT_FS: no file system 4242 is known"},
        {[&] { driver->getFID("/proc/self/stat", true); }, "FLR_GET_FID: proc cannot find files by identifier"},
        {[&] { driver->injectTWRITE(1, fsf_fid{}, 0, nullptr, -3); },
         "FLR_INJECT_TWRITE: length -3 is outside 0..1048576"},
    };
    for (const Case& refusal : cases) {
        EXPECT_TRUE(flrtest::catchOx(refusal.refuse).thrown);
        EXPECT_EQ(lastError().text, refusal.text);
    }
    // The first start succeeds. Starting the same directory again is refused, and the text names
    // the file system id.
    driver->startFS(directory.c_str(), 0);
    EXPECT_TRUE(flrtest::catchOx([&] { driver->startFS(directory.c_str(), 0); }).thrown);
    EXPECT_EQ(lastError().text, "FLR_START_FS: file system " + std::to_string(fsId) + " is already captured");
}

TEST_F(ModelLastErrorTest, SuccessLeavesTheLastRefusalInPlace)
{
    EXPECT_TRUE(flrtest::catchOx([&] { driver->statFS(4242ULL); }).thrown);
    driver->injectNOOP(nullptr, nullptr);
    // Reading from an empty journal is not a refusal, so the earlier STAT_FS error remains the
    // last one.
    EXPECT_TRUE(next().has_value());
    EXPECT_FALSE(next().has_value()) << "nothing pending is an answer, not a refusal";
    const LastError last = lastError();
    EXPECT_EQ(last.code, ENOENT);
    EXPECT_EQ(last.text, "FLR_STAT_FS: no file system 4242 is known");
}

TEST_F(ModelLastErrorTest, RecordThatCannotBeReadOrWrittenIsRefusedWithoutEffect)
{
    const MappedPage readOnly(PROT_READ);
    struct Case {
        unsigned long number;
        void* record;
        std::string text;
    };
    const Case cases[] = {
        {FLR_IOC_INJECT_SNAP, nullptr, "FLR_INJECT_SNAP: the request record could not be read"},
        {FLR_IOC_INJECT_SNAP, readOnly.get(), "FLR_INJECT_SNAP: the request record cannot be written"},
        {FLR_IOC_INJECT_STUB, nullptr, "FLR_INJECT_STUB: the request record could not be read"},
        {FLR_IOC_INJECT_NOOP, readOnly.get(), "FLR_INJECT_NOOP: the request record cannot be written"},
    };
    // Straight to the device: the interposed ioctl would have memcheck
    // report the bad addresses this test passes on purpose.
    for (const Case& refusal : cases) {
        // handleIoctl returns the negative errno. A null record cannot be read. A read-only page
        // can be read but cannot take the answer, which SNAP and NOOP write back.
        EXPECT_EQ(device->handleIoctl(refusal.number, refusal.record), -EFAULT);
        const LastError last = lastError();
        EXPECT_EQ(last.code, EFAULT);
        EXPECT_EQ(last.text, refusal.text);
    }
    // None of the refused injections queued an entry.
    EXPECT_FALSE(next().has_value());
}

TEST_F(ModelLastErrorTest, FaultFailsTheCommandTheGivenNumberOfTimesBeforeAnyEffect)
{
    struct Case {
        int count;
        int failures; // of the six tries
    };
    // A count of 1 or 3 fails that many of the six calls. -1 fails all six.
    const Case cases[] = {{1, 1}, {3, 3}, {-1, 6}};
    for (const Case& fault : cases) {
        SCOPED_TRACE(fault.count);
        ASSERT_TRUE(device->model().setFault("FLR_INJECT_NOOP", EIO, fault.count));
        int failures = 0;
        for (int i = 0; i < 6; ++i) {
            // An immediately invoked lambda turns a thrown OxException into a Thrown value, so
            // successes and failures can be counted in one loop.
            const Thrown thrown = [&] {
                try {
                    driver->injectNOOP(nullptr, nullptr);
                } catch (const OxException& error) {
                    return Thrown{true, error.code()};
                }
                return Thrown{false, 0};
            }();
            if (thrown.refused) {
                ++failures;
                EXPECT_EQ(thrown.code, EIO);
            }
        }
        EXPECT_EQ(failures, fault.failures);
        // Each faulted call adds nothing, so the journal holds 6 minus the failures.
        EXPECT_EQ(drain().size(), static_cast<std::size_t>(6 - fault.failures)) << "a faulted command has no effect";
        const LastError last = lastError();
        EXPECT_EQ(last.code, EIO);
        EXPECT_EQ(last.text, "FLR_INJECT_NOOP: fault injected");
        // Faults are cleared before the next case, so a leftover -1 fault cannot carry over.
        device->model().clearFaults();
    }
}

TEST_F(ModelLastErrorTest, FaultIsClearedAndRefusedForUnknownNamesOrErrors)
{
    // setFault refuses an unknown command name, errno 0 and 4096.
    EXPECT_FALSE(device->model().setFault("FLR_NO_SUCH_COMMAND", EIO, 1));
    EXPECT_FALSE(device->model().setFault("FLR_INJECT_NOOP", 0, 1));
    EXPECT_FALSE(device->model().setFault("FLR_INJECT_NOOP", 4096, 1));
    ASSERT_TRUE(device->model().setFault("FLR_START_FS", ENOSPC, -1));
    EXPECT_EQ(flrtest::catchOx([&] { driver->startFS(directory.c_str(), 0); }).code, ENOSPC);
    // No watch request reached the capture, so the faulted start had no effect.
    EXPECT_TRUE(capture->requests.empty()) << "a faulted start watches nothing";
    device->model().clearFaults();
    // Once the faults are cleared, the same start succeeds.
    driver->startFS(directory.c_str(), 0);
    EXPECT_TRUE(driver->statFS(directory.c_str()));
}

TEST_F(ModelLastErrorTest, FaultOfGetLastErrorIsNotRecorded)
{
    EXPECT_TRUE(flrtest::catchOx([&] { driver->statFS(4242ULL); }).thrown);
    ASSERT_TRUE(device->model().setFault("FLR_GET_LAST_ERROR", EIO, 1));
    // The faulted read fails once with EIO, but the stored record is untouched, so the next read
    // still shows the STAT_FS refusal.
    EXPECT_EQ(flrtest::catchOx([&] { lastError(); }).code, EIO);
    EXPECT_EQ(lastError().text, "FLR_STAT_FS: no file system 4242 is known");
}

TEST_F(ModelLastErrorTest, StatusListsCaptureFileSystemsJournalAndFaults)
{
    ::mkdir(path("excluded").c_str(), 0755);
    driver->startFS(directory.c_str(), 0);
    driver->dcEnableATime(directory.c_str(), true);
    driver->addExclusion(path("excluded").c_str(), VIDER_EXCLUSION_KIND);
    ASSERT_TRUE(device->model().setFault("FLR_INJECT_SNAP", EIO, 2));
    ASSERT_TRUE(device->model().setFault("FLR_READLINK", ENOMEM, -1));

    // The start puts one entry in the journal, whose text is the directory path, so its size is
    // the header plus the path's length.
    const std::string entryBytes = std::to_string(sizeof(vider_journal_entry) + directory.size());
    // A counted fault shows how many failures remain; a -1 fault shows "always".
    EXPECT_EQ(device->model().status(), "capture: fake\n"
                                        "fs " + std::to_string(fsId) + ": captured, atime on, 1 exclusion\n"
                                        "journal: 1 entry, " + entryBytes + " bytes\n"
                                        "fault FLR_INJECT_SNAP: EIO, 2 more times\n"
                                        "fault FLR_READLINK: ENOMEM, always\n");
    EXPECT_EQ(device->model().captureMechanism(), "fake");
}

TEST(ModelWithoutCaptureTest, StartsAndStopsWithNothingToCapture)
{
    // With no capture, the mechanism is "none" and its descriptor is -1. Commands run directly
    // through execute, with the calling process as caller.
    DriverModel model(nullptr);
    OwnProcessCaller caller;
    EXPECT_EQ(model.captureMechanism(), "none");
    EXPECT_EQ(model.captureDescriptor(), -1);

    flr_start_fs_args start{};
    std::strcpy(start.path, "/");
    ASSERT_EQ(model.execute(FLR_IOC_START_FS, &start, caller), 0);
    model.collectChanges();
    struct stat root {};
    ASSERT_EQ(::stat("/", &root), 0);
    const std::string fileSystem = "fs " + std::to_string(root.st_dev);
    // Starting "/" queues one entry. Stopping it queues a second of the same size, 130 bytes in
    // all, and the file system becomes idle.
    EXPECT_EQ(model.status(), "capture: none\n" + fileSystem + ": captured, atime off, 0 exclusions\njournal: 1 entry, 65 bytes\n");

    flr_stop_fs_ext_args stop{};
    std::strcpy(stop.path, "/");
    ASSERT_EQ(model.execute(FLR_IOC_STOP_FS_EXT, &stop, caller), 0);
    EXPECT_EQ(model.status(), "capture: none\n" + fileSystem + ": idle, atime off, 0 exclusions\njournal: 2 entries, 130 bytes\n");
    ASSERT_TRUE(model.setFault("FLR_GET_FID", EBUSY, 1));
    // A count of one is written in the singular, "1 more time".
    EXPECT_NE(model.status().find("fault FLR_GET_FID: EBUSY, 1 more time\n"), std::string::npos) << model.status();
}

} // namespace
} // namespace vidersim::test
