// SPDX-License-Identifier: LGPL-2.1-or-later
// The recording file: what is written is read back as it was; a last record
// cut short is left out; anything else malformed is refused with its offset.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <vider_protocol.h>

#include "RecordingFormat.h"
#include "RecordingReader.h"

namespace vidersim::replay {
namespace {

using Bytes = std::vector<unsigned char>;

// Builds a journal read from one pid whose input and output are `tid` repeated over the argument
// struct. The flags mark a journal as written only when `journalSize` is above zero, so `sample(2,
// -EAGAIN, 0)` stands for a read that found nothing.
RecordedCommand sample(std::uint32_t tid, std::int32_t result, std::size_t journalSize)
{
    RecordedCommand command;
    command.pid = 4242;
    command.tid = tid;
    command.command = FLR_IOC_GET_NEXT_JOURNAL_ENTRY;
    command.result = result;
    command.in = Bytes(sizeof(flr_get_next_journal_entry_args), static_cast<unsigned char>(tid));
    command.out = command.in;
    command.journal = Bytes(journalSize, 0x5A);
    command.flags = journalSize > 0 ? kJournalWritten : 0;
    return command;
}

// Lays out what a writer produces: the raw header bytes first, then each command's encoding back
// to back, in order.
Bytes fileOf(const std::vector<RecordedCommand>& commands, std::uint32_t flags = 0)
{
    const FileHeader header = makeFileHeader(flags);
    Bytes bytes(reinterpret_cast<const unsigned char*>(&header),
                reinterpret_cast<const unsigned char*>(&header) + sizeof header);
    for (const RecordedCommand& command : commands) {
        const Bytes record = encodeRecord(command);
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    return bytes;
}

// Stores `value` in native byte order over four bytes that must already exist at `offset`; nothing
// is checked.
void put32(Bytes& bytes, std::size_t offset, std::uint32_t value) { std::memcpy(&bytes[offset], &value, 4); }

// Rewrites the checksum of the record at `offset` after an edit, so that
// only the edit itself is wrong.
void reseal(Bytes& bytes, std::size_t offset)
{
    std::uint32_t length = 0;
    std::memcpy(&length, &bytes[offset], 4);
    // A record starts with its 32-bit length and then its 32-bit checksum. The checksum covers the
    // `length - 8` bytes after those two fields, so the length includes them.
    put32(bytes, offset + 4, crc32(&bytes[offset + 8], length - 8));
}

TEST(RecordingFormat, WhatIsWrittenIsReadBack)
{
    // Three records from two threads, one of them a failed read with no journal, all under a
    // non-zero file flag.
    const std::vector<RecordedCommand> written = {sample(1, 80, 80), sample(2, -EAGAIN, 0), sample(1, 64, 64)};
    const Bytes file = fileOf(written, kNamesReplaced);
    Recording recording;
    std::string problem;
    ASSERT_TRUE(parseRecording(file.data(), file.size(), recording, problem)) << problem;
    EXPECT_EQ(recording.flags, kNamesReplaced);
    EXPECT_EQ(recording.tornOffset, 0u);
    ASSERT_EQ(recording.commands.size(), written.size());
    // The first record starts right after the file header, and each one after it starts where the
    // previous encoding ended.
    std::uint64_t offset = sizeof(FileHeader);
    for (std::size_t index = 0; index < written.size(); ++index) {
        const RecordedCommand& read = recording.commands[index];
        EXPECT_EQ(read.offset, offset);
        EXPECT_EQ(read.tid, written[index].tid);
        EXPECT_EQ(read.result, written[index].result);
        EXPECT_EQ(read.flags, written[index].flags);
        EXPECT_EQ(read.in, written[index].in);
        EXPECT_EQ(read.journal, written[index].journal);
        offset += encodeRecord(written[index]).size();
    }
}

// Cut anywhere inside the last record: the ones before it are all there.
TEST(RecordingFormat, ALastRecordCutShortIsLeftOut)
{
    const Bytes whole = fileOf({sample(1, 80, 80), sample(1, 80, 80)});
    // The second record starts after the header and one encoding, since both records encode alike.
    const std::size_t lastStart = sizeof(FileHeader) + encodeRecord(sample(1, 80, 80)).size();
    // The cuts fall one byte into the last record, at 47 and at 48 bytes into it, and one byte
    // short of complete, so each part of the record is cut somewhere.
    for (const std::size_t cut : {lastStart + 1, lastStart + 47, lastStart + 48, whole.size() - 1}) {
        const Bytes file(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        Recording recording;
        std::string problem;
        ASSERT_TRUE(parseRecording(file.data(), file.size(), recording, problem)) << "cut at " << cut << ": " << problem;
        EXPECT_EQ(recording.commands.size(), 1u) << "cut at " << cut;
        // The torn offset is where the cut record began, not where the file ends.
        EXPECT_EQ(recording.tornOffset, lastStart) << "cut at " << cut;
    }
}

// One way to spoil a good file, with the text its refusal must contain. `second` is the offset of
// the second record.
struct Malformed {
    const char* name;
    void (*spoil)(Bytes& file, std::size_t second);
    const char* expected; // in the reason, with its offset
};

// The expected offsets put the magic at 0, the version at 8, the flags at 12 and the first record
// at 16. A bit flipped inside the first record is refused outright, since another record follows
// it. Lengths of 7, below the eight bytes of length and checksum, and far past the file's end are
// both refused in a record that is not the last.
const Malformed kMalformed[] = {
    {"BadMagic", [](Bytes& file, std::size_t) { file[0] = 'X'; }, "at offset 0: not a recording"},
    {"ShortHeader", [](Bytes& file, std::size_t) { file.resize(10); }, "at offset 0: too short"},
    {"UnknownVersion", [](Bytes& file, std::size_t) { put32(file, 8, 7); }, "at offset 8: unknown version 7"},
    {"UnknownFileFlags", [](Bytes& file, std::size_t) { put32(file, 12, 0x80); }, "at offset 12: unknown file flags"},
    {"BadChecksumBeforeTheEnd", [](Bytes& file, std::size_t) { file[sizeof(FileHeader) + 60] ^= 1; },
     "at offset 16: bad checksum"},
    {"ImpossibleLength", [](Bytes& file, std::size_t second) { put32(file, second, 7); },
     "impossible record length 7"},
    {"HugeLength", [](Bytes& file, std::size_t second) { put32(file, second, 0xFFFFFFF0u); },
     "impossible record length"},
    {"SizesDisagree",
     [](Bytes& file, std::size_t) {
         // The input size is changed and the checksum resealed, so only the disagreement between
         // the sizes and the record's length is left to find.
         put32(file, sizeof(FileHeader) + offsetof(RecordHeader, inSize), 15);
         reseal(file, sizeof(FileHeader));
     },
     "at offset 16: the record's length"},
    {"UnknownRecordFlags",
     [](Bytes& file, std::size_t) {
         // A record flag the reader does not know, resealed so that the checksum still holds.
         put32(file, sizeof(FileHeader) + offsetof(RecordHeader, flags), 0x100);
         reseal(file, sizeof(FileHeader));
     },
     "at offset 16: unknown flags"},
};

class MalformedRecording : public testing::TestWithParam<Malformed> {};

TEST_P(MalformedRecording, IsRefusedWithItsOffset)
{
    // Three records, so that the spoiled second one still has another record after it.
    Bytes file = fileOf({sample(1, 80, 80), sample(1, 80, 80), sample(1, 80, 80)});
    const std::size_t second = sizeof(FileHeader) + encodeRecord(sample(1, 80, 80)).size();
    GetParam().spoil(file, second);
    Recording recording;
    std::string problem;
    EXPECT_FALSE(parseRecording(file.data(), file.size(), recording, problem));
    EXPECT_NE(problem.find(GetParam().expected), std::string::npos) << problem;
    // On refusal, no command parsed before the fault may be left in the result.
    EXPECT_TRUE(recording.commands.empty()) << "a refused file hands out no command";
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedRecording, testing::ValuesIn(kMalformed),
                         [](const testing::TestParamInfo<Malformed>& info) { return std::string(info.param.name); });

TEST(RecordingFormat, AMissingFileIsNamed)
{
    Recording recording;
    std::string problem;
    // Reading from a path that does not exist must fail with that path in the reason.
    EXPECT_FALSE(readRecording("/nonexistent/vider.rec", recording, problem));
    EXPECT_NE(problem.find("/nonexistent/vider.rec"), std::string::npos) << problem;
}

} // namespace
} // namespace vidersim::replay
