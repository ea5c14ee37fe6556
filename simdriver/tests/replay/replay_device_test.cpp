// SPDX-License-Identifier: LGPL-2.1-or-later
// The replaying devices on their own, called as the interposer calls them:
// answers as recorded, a differing command refused or skipped over, a
// buffer that cannot be written, and journal-only reads (E2BIG keeping the
// entry, EAGAIN at the end, other commands answered with zeros).

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <vider_protocol.h>

#include "../model/MappedPage.h"
#include "EntryBytes.h"
#include "JournalOnlyDevice.h"
#include "ReplayDevice.h"

namespace vidersim::replay {
namespace {

using Bytes = std::vector<unsigned char>;

// A raw byte copy of a struct, the form the recording keeps for a command's input and output.
template <typename Record>
Bytes bytesOf(const Record& record)
{
    Bytes bytes(sizeof record);
    std::memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

Bytes entryBytes(std::uint64_t sequence, const std::string& text)
{
    // The three-argument form from EntryBytes.h, with every entry in these tests a SNAP.
    return replay::entryBytes(VIDER_ENTRY_SNAP, sequence, text);
}

// Every command gets the same pid and tid, so a recording of them is one thread's run. Journal and
// flags stay at their defaults.
RecordedCommand recorded(std::uint32_t number, Bytes in, Bytes out, std::int32_t result)
{
    RecordedCommand command;
    command.pid = 100;
    command.tid = 100;
    command.command = number;
    command.in = std::move(in);
    command.out = std::move(out);
    command.result = result;
    return command;
}

// One thread's run: NOOP, SNAP "first", SNAP "second", then one journal read.
Recording oneThreadRun()
{
    Recording recording;
    flr_inject_noop_args noop{};
    noop.value0 = 5;
    noop.value1 = 6;
    // The recorded input is all zeros, which a zero-initialised NOOP from the caller matches. The
    // output carries 5 and 6 back.
    recording.commands.push_back(recorded(FLR_IOC_INJECT_NOOP, Bytes(sizeof noop), bytesOf(noop), 0));
    for (const char* text : {"first", "second"}) {
        flr_inject_snap_args snap{};
        std::strcpy(snap.text, text);
        snap.value = 9;
        // The input is taken before `result` is set, so it matches a fresh call. Only the output
        // carries 11 or 12.
        const Bytes in = bytesOf(snap);
        snap.result = std::string(text) == "first" ? 11 : 12;
        recording.commands.push_back(recorded(FLR_IOC_INJECT_SNAP, in, bytesOf(snap), 0));
    }
    flr_get_next_journal_entry_args next{};
    next.buffer_size = 4096;
    next.buffer = 0x1000; // the recorded run's address: never used on replay
    const Bytes entry = entryBytes(11, "first");
    // The read's result is the entry's size in bytes, as a real journal read returns it.
    RecordedCommand read = recorded(FLR_IOC_GET_NEXT_JOURNAL_ENTRY, bytesOf(next), bytesOf(next),
                                    static_cast<std::int32_t>(entry.size()));
    read.journal = entry;
    read.flags = kJournalWritten;
    recording.commands.push_back(read);
    return recording;
}

ReplayDevice deviceFor(const Recording& recording, bool skipMismatches)
{
    ReplaySettings settings;
    settings.skipMismatches = skipMismatches;
    return ReplayDevice(settings, recording, ReplayFaults{});
}

// Clears the arguments and uses the recorded value 9 each time, so only the text decides whether a
// SNAP matches.
int snap(flrsim::Device& device, const char* text, flr_inject_snap_args& args)
{
    args = flr_inject_snap_args{};
    std::strcpy(args.text, text);
    args.value = 9;
    return device.handleIoctl(FLR_IOC_INJECT_SNAP, &args);
}

TEST(ReplayDevice, AnswersAsRecordedWithTheCallersOwnBuffer)
{
    ReplayDevice device = deviceFor(oneThreadRun(), false);
    flr_inject_noop_args noop{};
    ASSERT_EQ(device.handleIoctl(FLR_IOC_INJECT_NOOP, &noop), 0);
    EXPECT_EQ(noop.value0, 5u);
    EXPECT_EQ(noop.value1, 6u);
    flr_inject_snap_args args{};
    EXPECT_EQ(snap(device, "first", args), 0);
    EXPECT_EQ(args.result, 11u);
    EXPECT_EQ(snap(device, "second", args), 0);
    EXPECT_EQ(args.result, 12u);
    // Filled with 0xEE, so that any byte written past the entry shows.
    std::vector<unsigned char> buffer(4096, 0xEE);
    flr_get_next_journal_entry_args next{};
    next.buffer_size = 4096;
    next.buffer = reinterpret_cast<std::uintptr_t>(buffer.data());
    const Bytes entry = entryBytes(11, "first");
    ASSERT_EQ(device.handleIoctl(FLR_IOC_GET_NEXT_JOURNAL_ENTRY, &next), static_cast<int>(entry.size()));
    EXPECT_EQ(next.buffer, reinterpret_cast<std::uintptr_t>(buffer.data())) << "the caller's address stays";
    EXPECT_TRUE(std::equal(entry.begin(), entry.end(), buffer.begin()));
    EXPECT_EQ(buffer[entry.size()], 0xEE) << "nothing past the entry is written";
    // Once all four recorded commands are used up, any further command is refused.
    EXPECT_EQ(device.handleIoctl(FLR_IOC_INJECT_NOOP, &noop), -EPROTO) << "past the recording";
}

TEST(ReplayDevice, ADifferingCommandIsRefusedAndTheRecordingWaits)
{
    ReplayDevice device = deviceFor(oneThreadRun(), false);
    flr_inject_snap_args args{};
    // The report on a mismatch goes to stderr, naming both the recorded command and the program's.
    testing::internal::CaptureStderr();
    EXPECT_EQ(snap(device, "first", args), -EPROTO) << "a SNAP where a NOOP was recorded";
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("recorded: FLR_INJECT_NOOP"), std::string::npos) << report;
    EXPECT_NE(report.find("program:  FLR_INJECT_SNAP fs_id=0 text=\"first\" value=9"), std::string::npos) << report;
    flr_inject_noop_args noop{};
    // A refused command does not advance the recording.
    EXPECT_EQ(device.handleIoctl(FLR_IOC_INJECT_NOOP, &noop), 0) << "the NOOP is still next";
    EXPECT_EQ(noop.value0, 5u);
}

// The block is what a TWRITE journals: the same record with other bytes is
// another command, though its address and length are alike.
TEST(ReplayDevice, ATwriteWhoseDataDiffersIsRefused)
{
    flr_inject_twrite_args args{};
    args.fs_id = 1;
    args.value64 = 7;
    args.length = 3;
    args.data = 0x2000; // the recorded run's address: never compared
    RecordedCommand twrite = recorded(FLR_IOC_INJECT_TWRITE, bytesOf(args), bytesOf(args), 0);
    // The block is kept apart from the argument struct, whose `data` field is only an address in
    // the recorded run.
    twrite.data = {'a', 'b', 'c'};
    Recording recording;
    recording.commands.push_back(twrite);
    ReplayDevice device = deviceFor(recording, false);

    unsigned char other[] = {'a', 'b', 'd'};
    args.data = reinterpret_cast<std::uintptr_t>(other);
    testing::internal::CaptureStderr();
    EXPECT_EQ(device.handleIoctl(FLR_IOC_INJECT_TWRITE, &args), -EPROTO);
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("differs from the recording (data block)"), std::string::npos) << report;

    unsigned char same[] = {'a', 'b', 'c'};
    args.data = reinterpret_cast<std::uintptr_t>(same);
    // The refused call consumed nothing, so the same record answers the retry.
    EXPECT_EQ(device.handleIoctl(FLR_IOC_INJECT_TWRITE, &args), 0) << "the recorded block still matches";
}

TEST(ReplayDevice, SkippingFindsTheNextMatch)
{
    ReplayDevice device = deviceFor(oneThreadRun(), true);
    flr_inject_snap_args args{};
    // With skipping on, records that do not match are discarded until one does, so the NOOP and
    // "first" are dropped.
    EXPECT_EQ(snap(device, "second", args), 0) << "NOOP and the first SNAP passed over";
    EXPECT_EQ(args.result, 12u);
    testing::internal::CaptureStderr();
    // A skipped record cannot be matched later, so this mismatch is reported like any other.
    EXPECT_EQ(snap(device, "first", args), -EPROTO) << "passed over is gone";
    EXPECT_NE(testing::internal::GetCapturedStderr().find("text=\"first\""), std::string::npos);
}

TEST(ReplayDevice, AJournalBufferThatCannotBeWrittenIsEfault)
{
    Recording recording = oneThreadRun();
    // Drops the NOOP and the two SNAPs, so the journal read is next.
    recording.commands.erase(recording.commands.begin(), recording.commands.begin() + 3);
    ReplayDevice device = deviceFor(recording, false);
    // The entry cannot be written into a page mapped read-only. The device answers with -EFAULT
    // instead of faulting.
    test::MappedPage readOnly(PROT_READ);
    flr_get_next_journal_entry_args next{};
    next.buffer_size = 4096;
    next.buffer = readOnly.address();
    EXPECT_EQ(device.handleIoctl(FLR_IOC_GET_NEXT_JOURNAL_ENTRY, &next), -EFAULT);
}

TEST(JournalOnlyDevice, ServesTheRecordedEntriesToAnyReads)
{
    Recording recording = oneThreadRun();
    // A second journal read with a longer entry, so two entries follow each other.
    RecordedCommand second = recording.commands.back();
    second.journal = entryBytes(12, "second entry, longer");
    recording.commands.push_back(second);
    JournalOnlyDevice device(recording, ReplayFaults{});

    std::vector<unsigned char> buffer(256, 0);
    flr_get_next_journal_entry_args next{};
    next.buffer = reinterpret_cast<std::uintptr_t>(buffer.data());
    next.buffer_size = 10;
    // Ten bytes cannot hold the first entry. E2BIG leaves it queued, so the next read still
    // returns "first".
    EXPECT_EQ(device.handleIoctl(FLR_IOC_GET_NEXT_JOURNAL_ENTRY, &next), -E2BIG);
    for (const Bytes& expected : {entryBytes(11, "first"), entryBytes(12, "second entry, longer")}) {
        next.buffer_size = static_cast<std::int32_t>(buffer.size());
        ASSERT_EQ(device.handleIoctl(FLR_IOC_GET_NEXT_JOURNAL_ENTRY, &next), static_cast<int>(expected.size()));
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
    }
    // Both recorded entries are used up, so the next read gets EAGAIN.
    EXPECT_EQ(device.handleIoctl(FLR_IOC_GET_NEXT_JOURNAL_ENTRY, &next), -EAGAIN);

    // Any command other than a journal read is answered with zeros in its outputs. Its inputs are
    // left alone.
    flr_flush_dc_attrs_args flush{};
    std::strcpy(flush.path, "/data");
    flush.result = 77;
    EXPECT_EQ(device.handleIoctl(FLR_IOC_FLUSH_DC_ATTRS, &flush), 0);
    EXPECT_EQ(flush.result, 0u) << "outputs answered with zeros";
    EXPECT_STREQ(flush.path, "/data") << "inputs left as they are";
}

TEST(JournalOnlyDevice, FaultsComeFirst)
{
    ReplayFaults faults;
    std::string problem;
    // The daemon's control text form, with errno 5 and count 1, so only the first journal read
    // fails.
    ASSERT_TRUE(faults.parse("fault FLR_GET_NEXT_JOURNAL_ENTRY 5 1", problem)) << problem;
    JournalOnlyDevice device(oneThreadRun(), faults);
    std::vector<unsigned char> buffer(256, 0);
    flr_get_next_journal_entry_args next{};
    next.buffer = reinterpret_cast<std::uintptr_t>(buffer.data());
    next.buffer_size = static_cast<std::int32_t>(buffer.size());
    EXPECT_EQ(device.handleIoctl(FLR_IOC_GET_NEXT_JOURNAL_ENTRY, &next), -EIO);
    // The failed read did not consume the entry, so the retry returns the first recorded entry.
    EXPECT_EQ(device.handleIoctl(FLR_IOC_GET_NEXT_JOURNAL_ENTRY, &next), 69) << "the entry stayed for the retry";
}

} // namespace
} // namespace vidersim::replay
