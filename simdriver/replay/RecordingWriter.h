// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_RECORDING_WRITER_H
#define VIDERSIM_RECORDING_WRITER_H

// Appends records to a recording: one write() per record on a descriptor
// opened with O_APPEND and no buffering here, so that every process of the
// recorded program (each inherits or opens the descriptor) appends whole
// records, and what a crash leaves is every finished command.

#include <cstdint>
#include <string>
#include <vector>

#include "UniqueFd.h"

namespace vidersim::replay {

class RecordingWriter {
public:
    // Opens `path` for appending; writes the file header when the file is
    // empty (vider-sim writes it before the program starts). False with the
    // reason in `problem` when the file cannot be used.
    bool open(const std::string& path, std::uint32_t fileFlags, std::string& problem);

    // The file's flags, as its header gives them.
    std::uint32_t fileFlags() const { return fileFlags_; }

    // One record, in one write(). False when it could not be written whole.
    bool append(const std::vector<unsigned char>& record);

private:
    UniqueFd fd_;
    std::uint32_t fileFlags_ = 0;
};

} // namespace vidersim::replay

#endif
