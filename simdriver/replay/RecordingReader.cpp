// SPDX-License-Identifier: LGPL-2.1-or-later
#include "RecordingReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vidersim::replay {
namespace {

// Puts the byte offset where a problem was found in front of the reason, in the form
// parseRecording promises in problem.
std::string at(std::uint64_t offset, const std::string& what)
{
    return "at offset " + std::to_string(offset) + ": " + what;
}

std::vector<unsigned char> block(const unsigned char* from, std::uint32_t size)
{
    return std::vector<unsigned char>(from, from + size);
}

// The record's own fields agree with each other and with the bounds.
bool headerConsistent(const RecordHeader& header, std::string& why)
{
    // Summed in 64 bits so that four 32-bit sizes near their bounds cannot wrap around and match
    // length by accident.
    const std::uint64_t sum = sizeof header + std::uint64_t{header.inSize} + header.outSize + header.dataSize +
                              header.journalSize;
    if (header.inSize > kMaxRecordBytes || header.outSize > kMaxRecordBytes || header.dataSize > kMaxDataBytes ||
        header.journalSize > kMaxJournalBytes) {
        why = "a block larger than any command has";
    } else if (sum != header.length) {
        why = "the record's length (" + std::to_string(header.length) + ") is not the sum of its blocks (" +
              std::to_string(sum) + ")";
    } else if ((header.flags & ~kKnownFlags) != 0 || header.reserved != 0) {
        why = "unknown flags";
    } else {
        return true;
    }
    return false;
}

// Does the checking and filling for parseRecording, which throws `recording` away on a false
// return; a true return may still have set tornOffset.
bool parseInto(const unsigned char* bytes, std::size_t size, Recording& recording, std::string& problem)
{
    FileHeader file{};
    if (size < sizeof file) {
        problem = at(0, "too short for the file header (" + std::to_string(size) + " bytes)");
        return false;
    }
    std::memcpy(&file, bytes, sizeof file);
    if (std::memcmp(file.magic, kMagic, sizeof kMagic) != 0) {
        problem = at(0, "not a recording (bad magic)");
        return false;
    }
    if (file.version != kVersion) {
        problem = at(8, "unknown version " + std::to_string(file.version) + " (this reader knows " +
                            std::to_string(kVersion) + ")");
        return false;
    }
    // At file level only kNamesReplaced is known; any other bit refuses the file.
    if ((file.flags & ~kNamesReplaced) != 0) {
        problem = at(12, "unknown file flags");
        return false;
    }
    recording.version = file.version;
    recording.flags = file.flags;

    std::size_t offset = sizeof file;
    // Records lie back to back. Each pass either consumes exactly header.length bytes or ends the
    // walk.
    while (offset < size) {
        const std::size_t left = size - offset;
        RecordHeader header{};
        // Fewer than 48 bytes left can only be a header cut short, so the parse succeeds without
        // it.
        if (left < sizeof header) {
            recording.tornOffset = offset; // a header cut short: the last write did not finish
            return true;
        }
        std::memcpy(&header, bytes + offset, sizeof header);
        // The length is bounded first so that a garbage length is refused rather than taken for a
        // torn tail; for example, 20 is below the 48-byte header.
        if (header.length < sizeof header || header.length > kMaxRecordLength) {
            problem = at(offset, "impossible record length " + std::to_string(header.length));
            return false;
        }
        // A plausible length that runs past the end of the buffer is the torn-tail case of the
        // format.
        if (header.length > left) {
            recording.tornOffset = offset;
            return true;
        }
        const std::size_t covered = offsetof(RecordHeader, pid);
        // header.length - covered is at least 40 here, because length was checked to be at least
        // 48.
        if (crc32(bytes + offset + covered, header.length - covered) != header.checksum) {
            // A bad checksum is forgiven only on the very last record. If anything follows it, the
            // damage is in the middle and the file is refused.
            if (offset + header.length == size) {
                recording.tornOffset = offset;
                return true;
            }
            problem = at(offset, "bad checksum");
            return false;
        }
        std::string why;
        // The sizes are tied to length only after the checksum passed, so the blocks copied below
        // lie wholly inside this record.
        if (!headerConsistent(header, why)) {
            problem = at(offset, why);
            return false;
        }
        RecordedCommand command;
        command.offset = offset;
        command.pid = header.pid;
        command.tid = header.tid;
        command.command = header.command;
        command.result = header.result;
        command.flags = header.flags;
        // The blocks are copied in the fixed order in, out, data, journal, with no padding; each
        // cursor step is the previous block's size.
        const unsigned char* cursor = bytes + offset + sizeof header;
        command.in = block(cursor, header.inSize);
        cursor += header.inSize;
        command.out = block(cursor, header.outSize);
        cursor += header.outSize;
        command.data = block(cursor, header.dataSize);
        cursor += header.dataSize;
        command.journal = block(cursor, header.journalSize);
        recording.commands.push_back(std::move(command));
        // Advancing by length, which headerConsistent tied to the block sizes, lands exactly on
        // the next record header.
        offset += header.length;
    }
    return true;
}

} // namespace

bool parseRecording(const unsigned char* bytes, std::size_t size, Recording& recording, std::string& problem)
{
    // All or nothing: a file refused part-way hands out none of its commands.
    Recording parsed;
    // Parsing into a local leaves the caller's recording untouched until the outcome is known.
    const bool accepted = parseInto(bytes, size, parsed, problem);
    // On failure the caller gets an empty Recording, not whatever it held before.
    recording = accepted ? std::move(parsed) : Recording{};
    return accepted;
}

bool readRecording(const std::string& path, Recording& recording, std::string& problem)
{
    // O_CLOEXEC keeps the descriptor from passing into programs started later.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        problem = path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<unsigned char> bytes;
    // The file is read whole in 64 KiB chunks before parsing, because the parser needs the true
    // end to tell a torn tail from damage.
    unsigned char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        // A read interrupted by a signal is retried rather than reported.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            problem = path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        // Zero means end of file; an empty file then fails parsing as too short for the header.
        if (got == 0) {
            break;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    ::close(fd);
    if (!parseRecording(bytes.data(), bytes.size(), recording, problem)) {
        // The parse reason already gives the offset; the path is put in front of it.
        problem = path + ": " + problem;
        return false;
    }
    return true;
}

} // namespace vidersim::replay
