// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLR_FUZZ_FUZZED_DEVICE_H
#define FLR_FUZZ_FUZZED_DEVICE_H

// A device whose every answer comes from the fuzzer's input: success with
// any result, failure with any errno, any bytes written back into the
// record, and journal entries of any size.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "SimulatedDevice.h"

class FuzzedDevice : public flrsim::Device {
public:
    explicit FuzzedDevice(FuzzedDataProvider& input) : input_(input) {}

    int handleIoctl(unsigned long request, void* record) override;

    // What the last command was and how it was answered.
    std::size_t commandCount() const { return commands_; }
    bool lastSucceeded() const { return lastSucceeded_; }
    // The record as the device left it (after its writes) on success.
    const std::vector<std::uint8_t>& lastRecord() const { return lastRecord_; }
    // The last journal entry copied into a caller's buffer.
    const std::vector<std::uint8_t>& lastEntry() const { return lastEntry_; }

private:
    int answerJournalRead(void* record);
    int fail();

    FuzzedDataProvider& input_;
    std::size_t commands_ = 0;
    bool lastSucceeded_ = false;
    std::vector<std::uint8_t> lastRecord_;
    std::vector<std::uint8_t> lastEntry_;
    bool entryPending_ = false;
    std::vector<std::uint8_t> pendingEntry_;
};

#endif
