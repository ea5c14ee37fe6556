// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_RECORDING_READER_H
#define VIDERSIM_RECORDING_READER_H

// Reading a recording back, for replay and for people: the whole file is
// checked before anything is served from it. A malformed file is refused
// with a reason that names the file and the offset where it went wrong.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "RecordingFormat.h"

namespace vidersim::replay {

struct Recording {
    std::uint32_t version = 0;
    std::uint32_t flags = 0;
    std::vector<RecordedCommand> commands;
    // A last record cut short, left out: where it starts (0: none).
    std::uint64_t tornOffset = 0;
};

// Parses `size` bytes; false with `problem` ("at offset N: ...") when they
// are not a recording.
bool parseRecording(const unsigned char* bytes, std::size_t size, Recording& recording, std::string& problem);

// Reads and parses the file; false with `problem` naming the file.
bool readRecording(const std::string& path, Recording& recording, std::string& problem);

} // namespace vidersim::replay

#endif
