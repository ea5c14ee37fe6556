// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLR_TESTS_CONCURRENT_DEVICE_H
#define FLR_TESTS_CONCURRENT_DEVICE_H

// A device for many threads at once. It answers every command, keeps every
// record it receives, and serves journal entries of varying size, each made
// of its sequence number repeated, so a reader can tell an intact entry from
// a torn or mixed one. An entry too large for a caller's buffer stays pending
// for that caller (thread) until its grown buffer takes it.

#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "ScriptedDevice.h"
#include "capture/CaptureRecords.h"
#include "journal/JournalRecords.h"

class ConcurrentDevice : public flrsim::Device {
public:
    explicit ConcurrentDevice(std::uint64_t entriesToServe) : entriesLeft_(entriesToServe) {}

    // Size of entry n: from 8 bytes up to 40 KiB, so buffers grow past 32 KiB.
    static std::size_t entrySize(std::uint64_t sequence) { return 8 + (sequence * 7919) % (40 * 1024); }

    int handleIoctl(unsigned long request, void* record) override
    {
        const std::size_t size = _IOC_SIZE(request);
        std::lock_guard<std::mutex> guard(mutex_);
        received_.push_back(flrsim::Received{
            request, flrsim::Bytes(static_cast<std::uint8_t*>(record), static_cast<std::uint8_t*>(record) + size)});
        if (request == flr::FLR_GET_NEXT_JOURNAL_ENTRY.number) {
            return serveEntry(*static_cast<flr::flr_get_next_journal_entry_args*>(record));
        }
        if (request == flr::FLR_STAT_FS.number) {
            auto& args = *static_cast<flr::flr_stat_fs_args*>(record);
            args.state = static_cast<std::int32_t>(args.fs_id & 1); // odd identifiers are captured
        }
        return 0;
    }

    std::vector<flrsim::Received> received() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return received_;
    }

    std::uint64_t entriesServed() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return nextSequence_;
    }

private:
    int serveEntry(const flr::flr_get_next_journal_entry_args& args)
    {
        const std::thread::id reader = std::this_thread::get_id();
        auto pending = pending_.find(reader);
        if (pending == pending_.end()) {
            if (entriesLeft_ == 0) {
                return -EAGAIN;
            }
            --entriesLeft_;
            pending = pending_.emplace(reader, nextSequence_++).first;
        }
        const std::uint64_t sequence = pending->second;
        const std::size_t length = entrySize(sequence);
        if (static_cast<std::size_t>(args.buffer_size) < length) {
            return -E2BIG;
        }
        auto* buffer = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(args.buffer));
        for (std::size_t offset = 0; offset + sizeof sequence <= length; offset += sizeof sequence) {
            std::memcpy(buffer + offset, &sequence, sizeof sequence);
        }
        pending_.erase(pending);
        return static_cast<int>(length);
    }

    mutable std::mutex mutex_;
    std::vector<flrsim::Received> received_;
    std::map<std::thread::id, std::uint64_t> pending_;
    std::uint64_t entriesLeft_;
    std::uint64_t nextSequence_ = 0;
};

#endif
