// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_RECORDING_DEVICE_H
#define VIDERSIM_RECORDING_DEVICE_H

// The device of a program being recorded: every command goes unchanged to
// the real /dev/vider (the next open and ioctl after this library: the C
// library's, or another interposer's preloaded after it) with the caller's
// own record, and what the driver read and answered is appended to the
// recording. The caller's memory is only read, never written, so the
// program sees exactly what the driver did.

#include <atomic>
#include <cstdint>
#include <vector>

#include "RecordingFormat.h"
#include "RecordingWriter.h"
#include "SimulatedDevice.h"

namespace vidersim::replay {

class RecordingDevice : public flrsim::Device {
public:
    RecordingDevice(RecordingWriter writer, bool replaceNames);

    int acceptOpen() override;
    int handleIoctl(unsigned long request, void* record) override;

private:
    // The real driver's descriptor, one per process (a child inherits it);
    // 0 when open, else the errno of the failed open.
    int openReal();
    // The answer's part of the record, then the record into the file.
    void complete(RecordedCommand& command, int result, bool readable, std::uint64_t address);
    void append(const std::vector<unsigned char>& bytes);

    RecordingWriter writer_;
    bool replaceNames_;
    std::atomic<int> realFd_{-1};
    std::atomic<bool> writeFailed_{false};
};

} // namespace vidersim::replay

#endif
