// SPDX-License-Identifier: LGPL-2.1-or-later
#include "FuzzedDevice.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "journal/JournalRecords.h"

namespace {

// Error numbers the library treats specially somewhere, and a few others.
constexpr int kInterestingErrors[] = {EAGAIN, E2BIG, ENOENT, ESTALE, EINVAL, EIO, EFAULT, EBADF, 201};

// Entries stay small enough that growing the buffer for them is cheap.
constexpr std::size_t kLargestEntry = 1 << 20;

} // namespace

// Marks the command failed and returns a negated errno: on a fuzzer-chosen bit, one of
// kInterestingErrors, otherwise any value from 1 to 4095.
int FuzzedDevice::fail()
{
    lastSucceeded_ = false;
    if (input_.ConsumeBool()) {
        return -input_.PickValueInArray(kInterestingErrors);
    }
    return -input_.ConsumeIntegralInRange<int>(1, 4095);
}

int FuzzedDevice::handleIoctl(unsigned long request, void* record)
{
    // Every command is counted, journal reads included; those are routed out before any other
    // input is consumed.
    ++commands_;
    if (request == flr::FLR_GET_NEXT_JOURNAL_ENTRY.number) {
        return answerJournalRead(record);
    }
    // A quarter of the other commands fail, when the byte is below 64 of 256.
    if (input_.ConsumeIntegral<std::uint8_t>() < 64) {
        return fail();
    }
    const std::size_t size = _IOC_SIZE(request);
    // Only read-direction commands get fuzzer bytes written back; near the end of the input
    // ConsumeBytes returns fewer than size, so only a prefix is overwritten.
    if ((_IOC_DIR(request) & _IOC_READ) != 0) {
        const std::vector<std::uint8_t> written = input_.ConsumeBytes<std::uint8_t>(size);
        if (!written.empty()) {
            std::memcpy(record, written.data(), written.size());
        }
    }
    // Snapshots the whole record after the writes; the fuzzer's checks read the driver's outputs
    // from here.
    lastRecord_.assign(static_cast<std::uint8_t*>(record), static_cast<std::uint8_t*>(record) + size);
    lastSucceeded_ = true;
    return input_.ConsumeIntegralInRange<int>(0, INT_MAX);
}

int FuzzedDevice::answerJournalRead(void* record)
{
    flr::flr_get_next_journal_entry_args args;
    std::memcpy(&args, record, sizeof args);

    // A new entry is drawn only when none is pending, so a retry after E2BIG sees the same bytes.
    if (!entryPending_) {
        if (input_.ConsumeIntegral<std::uint8_t>() < 64) {
            const int error = fail();
            // Spurious E2BIG only while the buffer is small, so growth stays cheap.
            return error == -E2BIG && args.buffer_size >= (1 << 22) ? -EIO : error;
        }
        const std::size_t length = input_.ConsumeIntegralInRange<std::size_t>(0, kLargestEntry);
        pendingEntry_.resize(length);
        for (std::size_t i = 0; i < length; ++i) {
            // The contents are predictable, so corruption is visible: length 3 gives the bytes 3,
            // 34 and 65.
            pendingEntry_[i] = static_cast<std::uint8_t>(i * 31 + length);
        }
        entryPending_ = true;
    }
    // A negative size is ruled out before the unsigned comparison.
    if (args.buffer_size < 0 || pendingEntry_.size() > static_cast<std::size_t>(args.buffer_size)) {
        lastSucceeded_ = false;
        return -E2BIG; // the entry stays pending for the grown buffer
    }
    if (!pendingEntry_.empty()) {
        // args.buffer holds the caller's address as an integer; an empty entry copies nothing.
        std::memcpy(reinterpret_cast<void*>(static_cast<std::uintptr_t>(args.buffer)), pendingEntry_.data(),
                    pendingEntry_.size());
    }
    lastEntry_ = pendingEntry_;
    entryPending_ = false;
    lastSucceeded_ = true;
    return input_.ConsumeIntegralInRange<int>(0, INT_MAX);
}
