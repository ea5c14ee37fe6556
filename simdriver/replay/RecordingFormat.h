// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_RECORDING_FORMAT_H
#define VIDERSIM_RECORDING_FORMAT_H

// The recording file of `vider-sim --record`, version 1. Host byte order.
//
//   file header (16 bytes): magic "VIDERREC", u32 version (1), u32 flags
//                           (kNamesReplaced: names and texts are placeholders)
//   then records, back to back, each:
//     u32 length      the whole record, this header included
//     u32 checksum    CRC-32 (IEEE) of the record's bytes after this field
//     u32 pid, tid    the process and thread that sent the command
//     u32 command     the ioctl number as the driver takes it (32 bits)
//     s32 result      the driver's answer: >= 0, or a negated errno
//     u32 flags       kRecord*: which of the blocks below are present
//     u32 inSize      the record as sent (_IOC_SIZE bytes, or 0 if unreadable)
//     u32 outSize     the record as answered, read back after the command
//     u32 dataSize    the TWRITE block the driver read
//     u32 journalSize the bytes the driver wrote into the journal buffer
//     u32 reserved    0
//     then the four blocks in that order, without padding.
//
// Records are only ever appended, each with one write() on a descriptor
// opened with O_APPEND, so processes of one program share the file and a
// crash loses at most the command in flight. A last record cut short (its
// length runs past the end, or its checksum fails and nothing follows) is a
// torn tail and is left out on reading; anything else that does not add up
// makes the whole file refused.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vidersim::replay {

inline constexpr char kMagic[8] = {'V', 'I', 'D', 'E', 'R', 'R', 'E', 'C'};
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::uint32_t kNamesReplaced = 0x1;

struct FileHeader {
    char magic[8];
    std::uint32_t version;
    std::uint32_t flags;
};
static_assert(sizeof(FileHeader) == 16, "the file header is 16 bytes");

struct RecordHeader {
    std::uint32_t length;
    std::uint32_t checksum;
    std::uint32_t pid;
    std::uint32_t tid;
    std::uint32_t command;
    std::int32_t result;
    std::uint32_t flags;
    std::uint32_t inSize;
    std::uint32_t outSize;
    std::uint32_t dataSize;
    std::uint32_t journalSize;
    std::uint32_t reserved;
};
static_assert(sizeof(RecordHeader) == 48, "the record header is 48 bytes");

// RecordHeader::flags
inline constexpr std::uint32_t kRecordUnreadable = 0x1; // the record could not be read (EFAULT)
inline constexpr std::uint32_t kDataUnreadable = 0x2;   // the TWRITE block could not be read
inline constexpr std::uint32_t kJournalWritten = 0x4;   // journalSize bytes were delivered
inline constexpr std::uint32_t kKnownFlags = 0x7;

// Bounds that no honest record exceeds: _IOC_SIZE is 14 bits, a TWRITE block
// is at most VIDER_TWRITE_MAX_LENGTH, and an entry carries at most that
// block beside its header and a text.
inline constexpr std::uint32_t kMaxRecordBytes = (1u << 14) - 1;
inline constexpr std::uint32_t kMaxDataBytes = 1u << 20;
inline constexpr std::uint32_t kMaxJournalBytes = 2u << 20;
inline constexpr std::uint64_t kMaxRecordLength =
    sizeof(RecordHeader) + 2ull * kMaxRecordBytes + kMaxDataBytes + kMaxJournalBytes;

// One recorded command, as the reader hands it out.
struct RecordedCommand {
    std::uint64_t offset = 0; // of its record in the file
    std::uint32_t pid = 0;
    std::uint32_t tid = 0;
    std::uint32_t command = 0;
    std::int32_t result = 0;
    std::uint32_t flags = 0;
    std::vector<unsigned char> in;
    std::vector<unsigned char> out;
    std::vector<unsigned char> data;
    std::vector<unsigned char> journal;
};

std::uint32_t crc32(const unsigned char* bytes, std::size_t size);

FileHeader makeFileHeader(std::uint32_t flags);

// The record's bytes, ready for one write(); its checksum filled in.
std::vector<unsigned char> encodeRecord(const RecordedCommand& command);

} // namespace vidersim::replay

#endif
