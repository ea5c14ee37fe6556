// SPDX-License-Identifier: LGPL-2.1-or-later
// Feeds arbitrary bytes to the recording reader, as a damaged or hostile
// recording file could hold them, and checks what must hold whatever the
// file says:
// - nothing crashes, reads outside the input or allocates beyond the bounds
//   (AddressSanitizer, -rss_limit_mb);
// - a refusal says where ("at offset N: ...") and hands out no command;
// - an accepted file is exactly its commands: each one, written again, is
//   the very bytes at its offset, back to back up to the end or the torn
//   record.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "RecordingFormat.h"
#include "RecordingReader.h"

namespace {

[[noreturn]] void violated(const char* what)
{
    std::fprintf(stderr, "recording reader: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vidersim::replay;
    Recording recording;
    std::string problem;
    if (!parseRecording(data, size, recording, problem)) {
        if (problem.rfind("at offset ", 0) != 0) {
            violated("a refusal that does not say where");
        }
        if (!recording.commands.empty()) {
            violated("a refused file hands out commands");
        }
        return 0;
    }
    std::size_t offset = sizeof(FileHeader);
    for (const RecordedCommand& command : recording.commands) {
        if (command.offset != offset) {
            violated("records are not back to back");
        }
        const std::vector<unsigned char> again = encodeRecord(command);
        if (again.size() > size - offset || std::memcmp(again.data(), data + offset, again.size()) != 0) {
            violated("a command written again is not the bytes it was read from");
        }
        offset += again.size();
    }
    const std::size_t end = recording.tornOffset != 0 ? recording.tornOffset : size;
    if (offset != end || (recording.tornOffset != 0 && recording.tornOffset >= size)) {
        violated("the commands and the torn tail do not cover the file");
    }
    return 0;
}
