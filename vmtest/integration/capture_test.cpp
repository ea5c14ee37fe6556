// SPDX-License-Identifier: LGPL-2.1-or-later
// Capture start, status and stop through the library against the module:
// by path and by file-system identifier, the refusals a real kernel gives
// (pseudo file systems, missing paths, double starts), and the settings the
// module remembers per file system.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include <EvEvent.h>

#include "VmTest.h"

namespace vmtest {
namespace {

// Exercises capture start, status and stop, and the per-file-system settings, through FlrDriver
// against the loaded module. Each test starts from the empty journal that VmTest provides.
// onlyEntry drains whatever a command queued and checks that exactly one entry of the expected
// kind arrived, so each step reads its entry's fields and leaves the journal empty again. Refusals
// are caught with catchOx and compared field by field: the library function name, the
// commandFailure message and the errno code.
class CaptureTest : public VmTest {
protected:
    // Exactly one pending entry, of `kind`.
    JournalEntry onlyEntry(std::uint32_t kind)
    {
        const std::vector<JournalEntry> entries = reader.drain(driver);
        EXPECT_EQ(entries.size(), 1U);
        // The wrong count is already recorded as a failure. Returning a default entry lets the
        // caller's field checks run without indexing an empty vector.
        if (entries.empty()) {
            return JournalEntry{};
        }
        EXPECT_EQ(entries.front().kind, kind);
        return entries.front();
    }
};

TEST_F(CaptureTest, StartStatusAndStopByPath)
{
    const std::uint64_t fsId = scratch.fsId();

    // The option 5 comes back in the start entry's value field, and the entry's text holds the
    // path as given.
    driver.startFS(scratch.path().c_str(), 5);
    const JournalEntry started = onlyEntry(VIDER_ENTRY_CAPTURE_START);
    EXPECT_EQ(started.fsId, fsId);
    EXPECT_EQ(started.value, 5U);
    EXPECT_EQ(started.text, scratch.path());
    EXPECT_TRUE(driver.statFS(scratch.path().c_str()));
    // Status answers the same for the path and for its st_dev, so both forms reach the same
    // capture.
    EXPECT_TRUE(driver.statFS(static_cast<unsigned long long>(fsId)));

    driver.stopFS(scratch.path().c_str(), 0);
    const JournalEntry stopped = onlyEntry(VIDER_ENTRY_CAPTURE_STOP);
    EXPECT_EQ(stopped.fsId, fsId);
    EXPECT_EQ(stopped.text, scratch.path());
    EXPECT_FALSE(driver.statFS(scratch.path().c_str()));
    EXPECT_FALSE(driver.statFS(static_cast<unsigned long long>(fsId)));
}

TEST_F(CaptureTest, StopByIdentifierSendsTheIdentifierAndOptions)
{
    const std::uint64_t fsId = scratch.fsId();

    // Starting from a file inside the directory still captures the directory's file system. The
    // option -3 arrives as its 64-bit unsigned conversion, 2^64 - 3.
    driver.startFS(scratch.writeFile("inside", "x").c_str(), -3);
    const JournalEntry started = onlyEntry(VIDER_ENTRY_CAPTURE_START);
    EXPECT_EQ(started.fsId, fsId);
    EXPECT_EQ(started.value, static_cast<std::uint64_t>(std::int64_t{-3}));

    driver.stopFS(static_cast<unsigned long>(fsId), 9);
    const JournalEntry stopped = onlyEntry(VIDER_ENTRY_CAPTURE_STOP);
    EXPECT_EQ(stopped.fsId, fsId);
    EXPECT_EQ(stopped.value, 9U);
    // Stopping by identifier sends no path, so the stop entry's text is empty while the options 9
    // arrive in value.
    EXPECT_EQ(stopped.text, "");
    EXPECT_FALSE(driver.statFS(static_cast<unsigned long long>(fsId)));
}

TEST_F(CaptureTest, StartingTwiceIsRefusedAndLeavesCaptureOn)
{
    driver.startFS(scratch.path().c_str(), 0);

    // The second start is refused with EALREADY, and the status check below shows the first
    // capture still running. The final stop leaves the module without a capture for later tests.
    const Thrown thrown = catchOx([&] { driver.startFS(scratch.path().c_str(), 0); });
    EXPECT_EQ(thrown.function, "FlrDriver::startFS");
    EXPECT_EQ(thrown.message, commandFailure("FLR_START_FS", EALREADY));
    EXPECT_EQ(thrown.code, EALREADY);
    EXPECT_TRUE(driver.statFS(scratch.path().c_str()));

    driver.stopFS(scratch.path().c_str(), 0);
}

// The module answers 201 for file systems it cannot enter; the library turns
// that into its own message and a critical event, never the system's
// "Unknown error 201".
TEST_F(CaptureTest, PseudoFileSystemsAreRefusedWithTheLibrarysOwnMessage)
{
    for (const char* path : {"/proc", "/proc/self/status", "/sys", "/sys/kernel"}) {
        SCOPED_TRACE(path);
        std::vector<EvEvent::Raised> events;
        // The observer is cleared right after the start, before the ASSERT below, so a failed
        // assertion cannot leave it installed.
        EvEvent::setCriticalObserver([&](const EvEvent::Raised& raised) { events.push_back(raised); });

        const Thrown thrown = catchOx([&] { driver.startFS(path, 0); });
        EvEvent::setCriticalObserver({});

        EXPECT_EQ(thrown.function, "FlrDriver::startFS");
        EXPECT_EQ(thrown.code, VIDER_ERR_CANNOT_CAPTURE);
        EXPECT_EQ(thrown.message, std::string("We were unable to inject our driver in the I/O path of the FS "
                                              "containing [") +
                                      path + "]. Consider recompiling the file system code as a module.");
        EXPECT_EQ(thrown.message.find("Unknown error"), std::string::npos);
        ASSERT_EQ(events.size(), 1U);
        EXPECT_EQ(events[0].id, 0x4C0000A3);
        EXPECT_EQ(events[0].arguments, std::vector<std::string>{path});

        int code = 0;
        std::string text;
        bool flag = false;
        // The refusal is also kept as the library's last error: flag set, code 201 and text
        // beginning with the command name.
        driver.getLastError(&code, &text, &flag);
        EXPECT_TRUE(flag);
        EXPECT_EQ(code, VIDER_ERR_CANNOT_CAPTURE);
        EXPECT_EQ(text.rfind("FLR_START_FS: ", 0), 0U) << text;
    }
    // None of the refused starts queued an entry.
    EXPECT_TRUE(reader.drain(driver).empty());
}

TEST_F(CaptureTest, MissingPathsAreRefusedWithENOENT)
{
    const std::string missing = scratch.at("missing");

    const Thrown start = catchOx([&] { driver.startFS(missing.c_str(), 0); });
    EXPECT_EQ(start.message, commandFailure("FLR_START_FS", ENOENT));
    EXPECT_EQ(start.code, ENOENT);

    const Thrown stop = catchOx([&] { driver.stopFS(missing.c_str(), 0); });
    EXPECT_EQ(stop.function, "FlrDriver::stopFS");
    EXPECT_EQ(stop.message, commandFailure("FLR_STOP_FS_EXT", ENOENT));

    // statFS is called here only for its refusal; its bool result is ignored.
    const Thrown status = catchOx([&] { driver.statFS(missing.c_str()); });
    EXPECT_EQ(status.function, "FlrDriver::statFS");
    EXPECT_EQ(status.message, commandFailure("FLR_STAT_FS", ENOENT));
}

TEST_F(CaptureTest, StoppingWhatIsNotCapturedIsRefused)
{
    const Thrown byPath = catchOx([&] { driver.stopFS(scratch.path().c_str(), 0); });
    EXPECT_EQ(byPath.code, EINVAL);

    // An all-ones identifier names nothing captured. Stop answers EINVAL and status answers
    // ENOENT, and neither queues an entry.
    const Thrown byId = catchOx([&] { driver.stopFS(~0UL, 0); });
    EXPECT_EQ(byId.message, commandFailure("FLR_STOP_FS_EXT", EINVAL));

    const Thrown unknownStatus = catchOx([&] { driver.statFS(~0ULL); });
    EXPECT_EQ(unknownStatus.code, ENOENT);
    EXPECT_TRUE(reader.drain(driver).empty());
}

// Settings live in the module, per file system: what one command sets, the
// flush reports back.
TEST_F(CaptureTest, SettingsAreRememberedPerFileSystem)
{
    const std::string file = scratch.writeFile("settings", "");
    unsigned long long before = 0;
    // The settings word is read before any change so the exclusion count can be checked as a
    // difference, whatever count the file system already had.
    driver.flushDCAttribs(file.c_str(), &before);

    driver.dcEnableATime(scratch.path().c_str(), true);
    driver.addExclusion(file.c_str(), 0);
    // Exclusions added through the file and through the directory both land on the same file
    // system's settings, so the count rises by exactly 2.
    driver.addExclusion(scratch.path().c_str(), UINT_MAX);
    unsigned long long after = 0;
    driver.flushDCAttribs(file.c_str(), &after);
    EXPECT_EQ(after & VIDER_SETTINGS_ATIME, VIDER_SETTINGS_ATIME);
    // Shifting right drops the ATIME bit and keeps only the count. For example, 3 before and 5
    // after gives 5 - 3 = 2.
    EXPECT_EQ((after >> VIDER_SETTINGS_EXCLUSIONS_SHIFT) - (before >> VIDER_SETTINGS_EXCLUSIONS_SHIFT), 2U);

    // Clearing atime through the file undoes what was set through the directory, and a flush
    // through the directory sees it, because all of them address one file system.
    driver.dcEnableATime(file.c_str(), false);
    driver.flushDCAttribs(scratch.path().c_str(), &after);
    EXPECT_EQ(after & VIDER_SETTINGS_ATIME, 0U);
    // A null output pointer is accepted without throwing.
    driver.flushDCAttribs(scratch.path().c_str(), nullptr);

    const Thrown missing = catchOx([&] { driver.dcEnableATime(scratch.at("missing").c_str(), true); });
    EXPECT_EQ(missing.function, "FlrDriver::dsEnableATime");
    EXPECT_EQ(missing.message, commandFailure("FLR_DC_ENABLE_ATIME", ENOENT));
}

} // namespace
} // namespace vmtest
