// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ScriptedDevice.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace flrsim {

// Clears any earlier fails(), so whichever of returns() and fails() is called last decides;
// fails() keeps result_, but answer() checks error_ first.
Expectation& Expectation::returns(int result)
{
    result_ = result;
    error_ = 0;
    return *this;
}

Expectation& Expectation::fails(int error)
{
    error_ = error;
    return *this;
}

// Patches apply in the order added, so a later overlapping one wins; their bounds are checked only
// when the command arrives.
Expectation& Expectation::writes(std::size_t offset, Bytes bytes)
{
    patches_.push_back(Patch{offset, std::move(bytes)});
    return *this;
}

// A second call replaces the first: there is one buffer per expectation.
Expectation& Expectation::fillsBuffer(std::size_t addressOffset, std::size_t capacityOffset, Bytes content)
{
    fillsBuffer_ = true;
    addressOffset_ = addressOffset;
    capacityOffset_ = capacityOffset;
    content_ = std::move(content);
    return *this;
}

std::string describeRequest(unsigned long request)
{
    char text[96];
    std::snprintf(text, sizeof text, "0x%08lX (type '%c', nr %lu, size %lu)", request,
                  static_cast<char>(_IOC_TYPE(request)), static_cast<unsigned long>(_IOC_NR(request)),
                  static_cast<unsigned long>(_IOC_SIZE(request)));
    return text;
}

// A deque keeps references to earlier elements valid across emplace_back, which the returned
// reference relies on.
Expectation& ScriptedDevice::expect(unsigned long request)
{
    std::lock_guard<std::mutex> guard(mutex_);
    script_.emplace_back(request);
    return script_.back();
}

int ScriptedDevice::handleIoctl(unsigned long request, void* record)
{
    std::lock_guard<std::mutex> guard(mutex_);
    // The record is copied before any check, so unexpected commands are kept too; a null record is
    // kept as _IOC_SIZE zero bytes.
    const std::size_t size = _IOC_SIZE(request);
    Bytes arrived(size);
    if (size != 0 && record != nullptr) {
        std::memcpy(arrived.data(), record, size);
    }
    received_.push_back(Received{request, std::move(arrived)});

    if (next_ >= script_.size()) {
        problems_.push_back("unexpected command " + describeRequest(request) + ": the script is exhausted");
        return -ENOTTY;
    }
    // The expectation is consumed even on a mismatch, so each later command is compared with the
    // entry after it.
    const Expectation& expected = script_[next_++];
    if (expected.request_ != request) {
        problems_.push_back("command " + describeRequest(request) + " arrived where " +
                            describeRequest(expected.request_) + " was expected");
        return -ENOTTY;
    }
    return answer(expected, record);
}

int ScriptedDevice::answer(const Expectation& expected, void* record)
{
    // An error answers before any patch or buffer fill is applied.
    if (expected.error_ != 0) {
        return -expected.error_;
    }
    const std::size_t size = _IOC_SIZE(expected.request_);
    auto* bytes = static_cast<std::uint8_t*>(record);
    for (const Expectation::Patch& patch : expected.patches_) {
        // Patches before a failing one stay written. Example: a 16-byte record and 8 bytes at
        // offset 12 give 20 > 16, so EFAULT.
        if (patch.offset + patch.bytes.size() > size) {
            problems_.push_back("scripted write lies outside the record of " + describeRequest(expected.request_));
            return -EFAULT;
        }
        if (!patch.bytes.empty()) {
            std::memcpy(bytes + patch.offset, patch.bytes.data(), patch.bytes.size());
        }
    }
    if (expected.fillsBuffer_) {
        std::uint64_t address = 0;
        std::int32_t capacity = 0;
        std::memcpy(&address, bytes + expected.addressOffset_, sizeof address);
        std::memcpy(&capacity, bytes + expected.capacityOffset_, sizeof capacity);
        // Capacity 10 with 12 bytes of content fails; 10 bytes fit exactly, with nothing appended.
        if (capacity < 0 || expected.content_.size() > static_cast<std::size_t>(capacity) || address == 0) {
            problems_.push_back("scripted content does not fit the caller's buffer of " + std::to_string(capacity) +
                                " bytes");
            return -EFAULT;
        }
        if (!expected.content_.empty()) {
            std::memcpy(reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), expected.content_.data(),
                        expected.content_.size());
        }
    }
    return expected.result_;
}

std::vector<Received> ScriptedDevice::received() const
{
    // Returns a copy taken under the lock.
    std::lock_guard<std::mutex> guard(mutex_);
    return received_;
}

Bytes ScriptedDevice::record(std::size_t index) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    // An index past the end gives empty bytes rather than throwing.
    return index < received_.size() ? received_[index].bytes : Bytes{};
}

std::size_t ScriptedDevice::receivedCount() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return received_.size();
}

std::size_t ScriptedDevice::pendingCount() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    // next_ only grows while below script_.size(), so this never underflows.
    return script_.size() - next_;
}

std::vector<std::string> ScriptedDevice::problems() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return problems_;
}

} // namespace flrsim
