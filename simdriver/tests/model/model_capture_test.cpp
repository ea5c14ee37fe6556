// SPDX-License-Identifier: LGPL-2.1-or-later
// Capture start and stop, and the changes a capture source reports becoming
// journal entries: only for file systems being captured, reads only with
// access-time recording on, nothing under an exclusion, and overflows that
// count what was lost.

#include <sys/stat.h>

#include "ModelFixture.h"

namespace vidersim::test {
namespace {

// A made-up identifier on device dev: handle type 1, two handle words, the first one being number.
// The tests use 1000 for the file, 2000 for the parent and 3000 for the new parent, so each can be
// told apart in an entry.
vider_fid fidNumbered(std::uint64_t dev, std::uint32_t number)
{
    vider_fid fid{};
    fid.dev = dev;
    fid.handle_type = 1;
    fid.handle_words = 2;
    fid.handle[0] = number;
    return fid;
}

// The change record is copied at most sizeof(vider_change) bytes deep. Shorter data leaves the
// rest zero, and the EXPECT reports the size mismatch.
vider_change changeOf(const Entry& entry)
{
    vider_change change{};
    EXPECT_EQ(entry.data.size(), sizeof(change));
    std::memcpy(&change, entry.data.data(), std::min(entry.data.size(), sizeof(change)));
    return change;
}

class ModelCaptureTest : public ModelTest {
protected:
    // Every event built here carries the fixture's fsId, file 1000 and parent 2000. Tests change
    // fields afterwards to vary them.
    ChangeEvent change(std::uint32_t kind, const std::string& directoryPath, const std::string& name) const
    {
        ChangeEvent event;
        event.kind = kind;
        event.fsId = fsId;
        event.fid = fidNumbered(fsId, 1000);
        event.parent = fidNumbered(fsId, 2000);
        event.name = name;
        event.directoryPath = directoryPath;
        return event;
    }

    // Starts from change() for the old side, then adds new parent 3000, the new name and the new
    // directory.
    ChangeEvent rename(const std::string& fromDirectory, const std::string& from, const std::string& toDirectory,
                       const std::string& to) const
    {
        ChangeEvent event = change(VIDER_ENTRY_RENAME, fromDirectory, from);
        event.newParent = fidNumbered(fsId, 3000);
        event.newName = to;
        event.newDirectoryPath = toDirectory;
        return event;
    }

    // Starting on the directory journals exactly one capture-start entry. Draining it here leaves
    // later drains with only the changes.
    void startCapture()
    {
        driver->startFS(directory.c_str(), 0);
        ASSERT_EQ(drain().size(), 1U);
    }

    // A rename's text is its old and new names joined, so renames appear here as one concatenated
    // string.
    std::vector<std::string> journaledNames()
    {
        std::vector<std::string> names;
        for (const Entry& entry : drain()) {
            names.push_back(entry.text);
        }
        return names;
    }
};

// Stopped by identifier, the stop entry carries no path. Its value -2 is journaled as a 64-bit
// unsigned number and compared the same way.
TEST_F(ModelCaptureTest, StartAndStopWatchAndJournalThePathAsGiven)
{
    driver->startFS(directory.c_str(), 7);
    EXPECT_TRUE(driver->statFS(directory.c_str()));
    EXPECT_TRUE(driver->statFS(static_cast<unsigned long long>(fsId)));
    driver->stopFS(static_cast<unsigned long>(fsId), -2);
    EXPECT_FALSE(driver->statFS(directory.c_str()));

    // access=0 because access-time recording is off until dcEnableATime turns it on.
    const std::vector<std::string> requests = {"watch " + std::to_string(fsId) + " " + directory + " access=0",
                                               "unwatch " + std::to_string(fsId)};
    EXPECT_EQ(capture->requests, requests);
    const std::vector<Entry> entries = drain();
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0].header.kind, static_cast<std::uint32_t>(VIDER_ENTRY_CAPTURE_START));
    EXPECT_EQ(entries[0].header.fs_id, fsId);
    EXPECT_EQ(entries[0].header.value, 7U);
    EXPECT_EQ(entries[0].text, directory);
    EXPECT_EQ(entries[1].header.kind, static_cast<std::uint32_t>(VIDER_ENTRY_CAPTURE_STOP));
    EXPECT_EQ(entries[1].header.value, static_cast<std::uint64_t>(-2));
    EXPECT_EQ(entries[1].text, "") << "stopped by identifier: no path";
}

// The fake's watch answers -ENOSPC. The start is then refused with that errno, nothing is captured
// or journaled, and the last error names the directory.
TEST_F(ModelCaptureTest, WatchRefusedRefusesTheStart)
{
    capture->watchError = ENOSPC;
    EXPECT_EQ(flrtest::catchOx([&] { driver->startFS(directory.c_str(), 0); }).code, ENOSPC);
    EXPECT_FALSE(driver->statFS(directory.c_str()));
    EXPECT_FALSE(next().has_value());
    // rfind from position 0 returning 0 is a prefix test.
    EXPECT_EQ(lastError().text.rfind("FLR_START_FS: cannot watch " + directory, 0), 0U);
}

TEST_F(ModelCaptureTest, ChangeBecomesAnEntryWithNameAndParents)
{
    startCapture();
    ChangeEvent created = change(VIDER_ENTRY_CREATE, directory, "made");
    created.directory = true;
    capture->queued.push_back(created);
    // Renames "old" in the directory to "newer" in its "sub" directory.
    capture->queued.push_back(rename(directory, "old", path("sub"), "newer"));

    const std::vector<Entry> entries = drain();
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0].header.kind, static_cast<std::uint32_t>(VIDER_ENTRY_CREATE));
    EXPECT_EQ(entries[0].header.fs_id, fsId);
    EXPECT_TRUE(sameIdentifier(entries[0].header.fid, fidNumbered(fsId, 1000)));
    EXPECT_EQ(entries[0].header.value, 0U);
    EXPECT_EQ(entries[0].text, "made");
    const vider_change createdData = changeOf(entries[0]);
    EXPECT_TRUE(sameIdentifier(createdData.parent, fidNumbered(fsId, 2000)));
    EXPECT_TRUE(isZeroIdentifier(createdData.new_parent));
    // 4 is the length of "made".
    EXPECT_EQ(createdData.name_length, 4U);
    EXPECT_EQ(createdData.flags, static_cast<std::uint32_t>(VIDER_CHANGE_DIRECTORY));

    EXPECT_EQ(entries[1].header.kind, static_cast<std::uint32_t>(VIDER_ENTRY_RENAME));
    // name_length marks where the old name ends in the joined text: 3 splits "oldnewer" into "old"
    // and "newer".
    EXPECT_EQ(entries[1].text, "oldnewer");
    const vider_change renamed = changeOf(entries[1]);
    EXPECT_EQ(renamed.name_length, 3U);
    EXPECT_TRUE(sameIdentifier(renamed.new_parent, fidNumbered(fsId, 3000)));
    EXPECT_EQ(renamed.flags, 0U);
}

TEST_F(ModelCaptureTest, ChangesOfFileSystemsNotCapturedAreDropped)
{
    // Collected while nothing is captured, "before" is read from the source and dropped, so it
    // does not reappear once capture starts.
    capture->queued.push_back(change(VIDER_ENTRY_CREATE, directory, "before"));
    device->model().collectChanges();
    startCapture();
    ChangeEvent elsewhere = change(VIDER_ENTRY_CREATE, "/elsewhere", "other");
    // One past the captured file system, so this change belongs to none being captured.
    elsewhere.fsId = fsId + 1;
    capture->queued.push_back(elsewhere);
    capture->queued.push_back(change(VIDER_ENTRY_WRITE, directory, "during"));
    EXPECT_EQ(journaledNames(), std::vector<std::string>{"during"});

    // After the stop, "after" is dropped, leaving only the stop entry.
    driver->stopFS(directory.c_str(), 0);
    capture->queued.push_back(change(VIDER_ENTRY_DELETE, directory, "after"));
    const std::vector<Entry> entries = drain();
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].header.kind, static_cast<std::uint32_t>(VIDER_ENTRY_CAPTURE_STOP));
}

// The ATTRIB change is still queued in the source when the stop is issued. It is journaled first,
// then the stop, whose text is the path it was stopped by.
TEST_F(ModelCaptureTest, StopJournalsChangesMadeBeforeItFirst)
{
    startCapture();
    capture->queued.push_back(change(VIDER_ENTRY_ATTRIB, directory, "changed"));
    driver->stopFS(directory.c_str(), 0);
    const std::vector<Entry> entries = drain();
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0].header.kind, static_cast<std::uint32_t>(VIDER_ENTRY_ATTRIB));
    EXPECT_EQ(entries[1].header.kind, static_cast<std::uint32_t>(VIDER_ENTRY_CAPTURE_STOP));
    EXPECT_EQ(entries[1].text, directory);
}

TEST_F(ModelCaptureTest, ReadsAreJournaledOnlyWithAccessTimeRecordingOn)
{
    startCapture();
    capture->queued.push_back(change(VIDER_ENTRY_ACCESS, directory, "unrecorded"));
    EXPECT_TRUE(journaledNames().empty());

    driver->dcEnableATime(directory.c_str(), true);
    // Turning recording on for a captured file system is passed on to the source's setAccess.
    EXPECT_EQ(capture->requests.back(), "access " + std::to_string(fsId) + " 1");
    capture->queued.push_back(change(VIDER_ENTRY_ACCESS, directory, "recorded"));
    EXPECT_EQ(journaledNames(), std::vector<std::string>{"recorded"});

    unsigned long long settings = 0;
    // flushDCAttribs reports the settings bits, here only VIDER_SETTINGS_ATIME.
    driver->flushDCAttribs(directory.c_str(), &settings);
    EXPECT_EQ(settings, VIDER_SETTINGS_ATIME);
}

// The setting is made before capture starts, so the first watch already asks for access events.
TEST_F(ModelCaptureTest, AccessTimeSettingIsUsedByTheNextWatch)
{
    driver->dcEnableATime(directory.c_str(), true);
    driver->startFS(directory.c_str(), 0);
    EXPECT_EQ(capture->requests, std::vector<std::string>{"watch " + std::to_string(fsId) + " " + directory + " access=1"});
}

TEST_F(ModelCaptureTest, ExclusionsSuppressChangesAtOrUnderThem)
{
    ASSERT_EQ(::mkdir(path("ex").c_str(), 0755), 0);
    startCapture();
    // Given with a detour, remembered canonical.
    driver->addExclusion((directory + "/./ex/../ex").c_str(), VIDER_EXCLUSION_KIND);
    unsigned long long settings = 0;
    driver->flushDCAttribs(directory.c_str(), &settings);
    // One exclusion, counted in the field at VIDER_SETTINGS_EXCLUSIONS_SHIFT.
    EXPECT_EQ(settings, 1ULL << VIDER_SETTINGS_EXCLUSIONS_SHIFT);

    struct Case {
        ChangeEvent event;
        std::string text; // as journaled; empty when suppressed
    };
    // A change is suppressed when its directory is the exclusion or below it, or when the item it
    // names is the exclusion itself. Matching is per path component, so "exother" and "exfoo"
    // pass. An empty directory path is kept. A rename is kept when either side lies outside, and
    // is dropped only when both sides are inside.
    const Case cases[] = {
        {change(VIDER_ENTRY_CREATE, path("ex"), "inside"), ""},
        {change(VIDER_ENTRY_WRITE, path("ex/deeper"), "below"), ""},
        {change(VIDER_ENTRY_ATTRIB, directory, "ex"), ""},
        {change(VIDER_ENTRY_CREATE, directory, "exother"), "exother"},
        {change(VIDER_ENTRY_CREATE, path("exfoo"), "sibling"), "sibling"},
        {change(VIDER_ENTRY_CREATE, "", "unknown-directory"), "unknown-directory"},
        {rename(path("ex"), "out", directory, "moved"), "outmoved"},
        {rename(directory, "in", path("ex"), "hidden"), "inhidden"},
        {rename(path("ex"), "a", path("ex/deeper"), "b"), ""},
    };
    // Expected names follow queue order, so the journal must keep the order the source reported.
    std::vector<std::string> expected;
    for (const Case& item : cases) {
        capture->queued.push_back(item.event);
        if (!item.text.empty()) {
            expected.push_back(item.text);
        }
    }
    EXPECT_EQ(journaledNames(), expected);
}

// An overflow is journaled with no file system captured. It carries fs_id 0, value 0, the
// queue-overflow text and no data.
TEST_F(ModelCaptureTest, QueueOverflowIsJournaledEvenWithNothingCaptured)
{
    ChangeEvent overflow;
    overflow.kind = VIDER_ENTRY_OVERFLOW;
    capture->queued.push_back(overflow);
    const std::vector<Entry> entries = drain();
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].header.kind, static_cast<std::uint32_t>(VIDER_ENTRY_OVERFLOW));
    EXPECT_EQ(entries[0].header.value, 0U);
    EXPECT_EQ(entries[0].header.fs_id, 0U);
    EXPECT_EQ(entries[0].text, VIDER_OVERFLOW_QUEUE_TEXT);
    EXPECT_TRUE(entries[0].data.empty());
}

// The queued create is collected before the noop is numbered. The noop therefore comes third,
// after the start and the create. Two entries, the create and the noop, remain unread because the
// start was drained.
TEST_F(ModelCaptureTest, InjectNoopSeesChangesCompletedBeforeIt)
{
    startCapture();
    capture->queued.push_back(change(VIDER_ENTRY_CREATE, directory, "first"));
    unsigned long long sequence = 0;
    unsigned long long pending = 0;
    driver->injectNOOP(&sequence, &pending);
    EXPECT_EQ(sequence, 3U);
    EXPECT_EQ(pending, 2U);
}

// Room for the capture-start entry and one change of a one-byte name.
constexpr std::size_t kChangeEntry = sizeof(vider_journal_entry) + 1 + sizeof(vider_change);

// The journal limit holds exactly the capture-start entry (header plus directory path) and one
// change with a one-byte name.
class FullJournalTest : public ModelCaptureTest {
protected:
    ModelOptions options() const override
    {
        return ModelOptions{sizeof(vider_journal_entry) + startTextLength() + kChangeEntry};
    }
    // mkdtemp replaces the X's with as many characters, so the path length is known without the
    // directory. Under /tmp it is 4 + 22 = 26.
    static std::size_t startTextLength()
    {
        // The fixture's directory is made before the model: its length is
        // that of the pattern.
        const char* base = std::getenv("TMPDIR");
        const std::string root = base != nullptr && base[0] != '\0' ? base : "/tmp";
        return std::filesystem::canonical(root).string().size() + std::string("/vidersim-model-XXXXXX").size();
    }
};

// "a" fills the journal. "b" to "e" do not fit and are counted together in a single overflow entry
// with value 4 and the file system's id.
TEST_F(FullJournalTest, ChangesThatDoNotFitAreCountedInOneOverflowEntry)
{
    driver->startFS(directory.c_str(), 0);
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        capture->queued.push_back(change(VIDER_ENTRY_CREATE, directory, name));
    }
    const std::vector<Entry> entries = drain();
    ASSERT_EQ(entries.size(), 3U);
    EXPECT_EQ(entries[0].header.kind, static_cast<std::uint32_t>(VIDER_ENTRY_CAPTURE_START));
    EXPECT_EQ(entries[1].text, "a");
    EXPECT_EQ(entries[2].header.kind, static_cast<std::uint32_t>(VIDER_ENTRY_OVERFLOW));
    EXPECT_EQ(entries[2].header.value, 4U);
    EXPECT_EQ(entries[2].header.fs_id, fsId);
    EXPECT_EQ(entries[2].text, VIDER_OVERFLOW_JOURNAL_TEXT);

    // Read, the journal has room again.
    capture->queued.push_back(change(VIDER_ENTRY_CREATE, directory, "f"));
    const std::vector<Entry> later = drain();
    ASSERT_EQ(later.size(), 1U);
    EXPECT_EQ(later[0].text, "f");
}

// Handing back the overflow entry with returnEntry makes it the next entry delivered, byte for
// byte. The oversized name then overflows anew, with count 1 and the sequence right after the
// returned entry's.
TEST_F(FullJournalTest, ReturnedOverflowEntryIsKeptAsItWasHandedOut)
{
    driver->startFS(directory.c_str(), 0);
    capture->queued.push_back(change(VIDER_ENTRY_CREATE, directory, "a"));
    capture->queued.push_back(change(VIDER_ENTRY_CREATE, directory, "b"));
    const std::vector<Entry> first = drain();
    ASSERT_EQ(first.size(), 3U);
    ASSERT_EQ(first[2].header.kind, static_cast<std::uint32_t>(VIDER_ENTRY_OVERFLOW));
    device->model().returnEntry(first[2].bytes, false);

    // A name longer than the whole journal never fits.
    capture->queued.push_back(change(VIDER_ENTRY_CREATE, directory, std::string(options().journalLimit, 'n')));
    const std::vector<Entry> entries = drain();
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0].bytes, first[2].bytes);
    EXPECT_EQ(entries[1].header.kind, static_cast<std::uint32_t>(VIDER_ENTRY_OVERFLOW));
    EXPECT_EQ(entries[1].header.value, 1U);
    EXPECT_EQ(entries[1].header.sequence, first[2].header.sequence + 1);
}

} // namespace
} // namespace vidersim::test
