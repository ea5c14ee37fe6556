// SPDX-License-Identifier: LGPL-2.1-or-later
#include "RecordingFormat.h"

#include <array>
#include <cstring>

namespace vidersim::replay {
namespace {

// Builds the 256-entry lookup table for crc32: entry i is byte value i run through eight
// bit-at-a-time steps, least significant bit first, so crc32 can then consume a whole byte per
// lookup.
std::array<std::uint32_t, 256> makeCrcTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t index = 0; index < 256; ++index) {
        std::uint32_t value = index;
        for (int bit = 0; bit < 8; ++bit) {
            value = (value & 1u) != 0 ? 0xEDB88320u ^ (value >> 1) : value >> 1;
        }
        table[index] = value;
    }
    return table;
}

void append(std::vector<unsigned char>& to, const std::vector<unsigned char>& block)
{
    to.insert(to.end(), block.begin(), block.end());
}

} // namespace

std::uint32_t crc32(const unsigned char* bytes, std::size_t size)
{
    // The function-local static is built once, on the first call, and C++ makes that
    // initialisation thread-safe.
    static const std::array<std::uint32_t, 256> table = makeCrcTable();
    // Starting from all ones and inverting at the end is the usual CRC-32 convention; an empty
    // input gives 0.
    std::uint32_t value = 0xFFFFFFFFu;
    for (std::size_t index = 0; index < size; ++index) {
        value = table[(value ^ bytes[index]) & 0xFFu] ^ (value >> 8);
    }
    return value ^ 0xFFFFFFFFu;
}

FileHeader makeFileHeader(std::uint32_t flags)
{
    FileHeader header{};
    std::memcpy(header.magic, kMagic, sizeof header.magic);
    header.version = kVersion;
    header.flags = flags;
    return header;
}

std::vector<unsigned char> encodeRecord(const RecordedCommand& command)
{
    RecordHeader header{};
    // The length counts the 48-byte header plus all four blocks; for example, 16 bytes in, 16
    // bytes out and no data or journal give 80.
    header.length = static_cast<std::uint32_t>(sizeof header + command.in.size() + command.out.size() +
                                               command.data.size() + command.journal.size());
    header.pid = command.pid;
    header.tid = command.tid;
    header.command = command.command;
    header.result = command.result;
    header.flags = command.flags;
    header.inSize = static_cast<std::uint32_t>(command.in.size());
    header.outSize = static_cast<std::uint32_t>(command.out.size());
    header.dataSize = static_cast<std::uint32_t>(command.data.size());
    header.journalSize = static_cast<std::uint32_t>(command.journal.size());
    // The buffer starts as header-sized zeros so the blocks append after it. The header is copied
    // in only once its sizes are set, and the checksum is patched in afterwards.
    std::vector<unsigned char> bytes(sizeof header);
    bytes.reserve(header.length);
    append(bytes, command.in);
    append(bytes, command.out);
    append(bytes, command.data);
    append(bytes, command.journal);
    std::memcpy(bytes.data(), &header, sizeof header);
    // The checksum covers everything from pid to the end, leaving out length and the checksum
    // field itself, just as the reader recomputes it.
    const std::size_t covered = offsetof(RecordHeader, pid);
    header.checksum = crc32(bytes.data() + covered, bytes.size() - covered);
    std::memcpy(bytes.data() + offsetof(RecordHeader, checksum), &header.checksum, sizeof header.checksum);
    return bytes;
}

} // namespace vidersim::replay
