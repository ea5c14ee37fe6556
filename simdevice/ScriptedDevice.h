// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLRSIM_SCRIPTED_DEVICE_H
#define FLRSIM_SCRIPTED_DEVICE_H

// A device that answers from a script: the commands a test expects, in
// order, each with its answer. Every record is kept byte for byte as it
// arrived, and anything unexpected is recorded as a problem for the test.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "RecordBytes.h"
#include "SimulatedDevice.h"

namespace flrsim {

// One command the test expects, and how the device answers it.
class Expectation {
public:
    explicit Expectation(unsigned long request) : request_(request) {}

    // Answer with this result (zero or positive).
    Expectation& returns(int result);
    // Fail with this errno.
    Expectation& fails(int error);
    // Write these bytes into the record at `offset` before answering.
    Expectation& writes(std::size_t offset, Bytes bytes);
    template <typename T>
    Expectation& writesValue(std::size_t offset, const T& value)
    {
        return writes(offset, bytesOf(value));
    }
    // Copy `content` into the caller's buffer whose address (unsigned 64-bit)
    // and capacity (signed 32-bit) the record holds at these offsets.
    Expectation& fillsBuffer(std::size_t addressOffset, std::size_t capacityOffset, Bytes content);

private:
    friend class ScriptedDevice;

    struct Patch {
        std::size_t offset;
        Bytes bytes;
    };

    unsigned long request_;
    int result_ = 0;
    int error_ = 0;
    std::vector<Patch> patches_;
    bool fillsBuffer_ = false;
    std::size_t addressOffset_ = 0;
    std::size_t capacityOffset_ = 0;
    Bytes content_;
};

// A record as it reached the device.
struct Received {
    unsigned long request;
    Bytes bytes;
};

class ScriptedDevice : public Device {
public:
    // Appends a command to the script; the reference stays valid.
    Expectation& expect(unsigned long request);

    int handleIoctl(unsigned long request, void* record) override;

    // Every record received, in order.
    std::vector<Received> received() const;
    // The record of the n-th command received (0-based).
    Bytes record(std::size_t index) const;
    std::size_t receivedCount() const;
    // Commands of the script not yet issued.
    std::size_t pendingCount() const;
    // Unexpected commands and broken answers, one line each.
    std::vector<std::string> problems() const;

private:
    int answer(const Expectation& expected, void* record);

    mutable std::mutex mutex_;
    std::deque<Expectation> script_;
    std::size_t next_ = 0;
    std::vector<Received> received_;
    std::vector<std::string> problems_;
};

// A command number in the form the kernel headers print it.
std::string describeRequest(unsigned long request);

} // namespace flrsim

#endif
