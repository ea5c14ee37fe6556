// SPDX-License-Identifier: LGPL-2.1-or-later
#include "JournalOnlyDevice.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include <vider_protocol.h>

#include "CommandLayouts.h"
#include "SelfMemory.h"

namespace vidersim::replay {

JournalOnlyDevice::JournalOnlyDevice(const Recording& recording, ReplayFaults faults) : faults_(std::move(faults))
{
    // Keeps only journal reads whose entry bytes were captured and are non-empty, in recording
    // order. Failed reads and every other command leave nothing to serve.
    for (const RecordedCommand& command : recording.commands) {
        if (command.command == FLR_IOC_GET_NEXT_JOURNAL_ENTRY && (command.flags & kJournalWritten) != 0 &&
            !command.journal.empty()) {
            entries_.push_back(command.journal);
        }
    }
}

int JournalOnlyDevice::nextEntry(std::uint64_t address)
{
    flr_get_next_journal_entry_args args{};
    // Writing the record back unchanged makes a record that is readable but not writable fail with
    // EFAULT before any entry is consumed.
    if (!readOwnMemory(address, &args, sizeof args) || !writeOwnMemory(address, &args, sizeof args)) {
        return -EFAULT;
    }
    if (args.buffer_size < 0) {
        return -EINVAL;
    }
    if (next_ >= entries_.size()) {
        return -EAGAIN;
    }
    const std::vector<unsigned char>& entry = entries_[next_];
    // next_ stays put on E2BIG, so the same entry is offered again. With buffer_size 16 and a
    // 40-byte entry, the call keeps failing until a buffer of at least 40 bytes comes.
    if (entry.size() > static_cast<std::size_t>(args.buffer_size)) {
        return -E2BIG;
    }
    if (!writeOwnMemory(args.buffer, entry.data(), entry.size())) {
        return -EFAULT;
    }
    ++next_;
    return static_cast<int>(entry.size());
}

int JournalOnlyDevice::zeroAnswer(std::uint32_t number, std::uint64_t address)
{
    // The record size comes from the request encoding. A command without _IOC_READ is only read,
    // to check for EFAULT, and answered 0; otherwise its output fields are zeroed and its inputs
    // written back as read.
    const std::size_t size = _IOC_SIZE(number);
    std::vector<unsigned char> bytes(size);
    if (size > 0 && !readOwnMemory(address, bytes.data(), size)) {
        return -EFAULT;
    }
    if ((_IOC_DIR(number) & _IOC_READ) == 0) {
        return 0;
    }
    if (const CommandLayout* layout = findLayout(number)) {
        for (const Field& field : layout->fields) {
            if (field.role == FieldRole::Output) {
                std::memset(bytes.data() + field.offset, 0, field.size);
            }
        }
    }
    return writeOwnMemory(address, bytes.data(), size) ? 0 : -EFAULT;
}

int JournalOnlyDevice::handleIoctl(unsigned long request, void* record)
{
    try {
        const auto number = static_cast<std::uint32_t>(request);
        const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(record));
        std::lock_guard<std::mutex> guard(mutex_);
        // Injected faults are taken first, under the lock, so they hit even commands the table
        // lacks. The catch below turns an allocation failure into ENOMEM.
        if (const int error = faults_.take(number); error != 0) {
            return -error;
        }
        if (findLayout(number) == nullptr) {
            return -ENOTTY;
        }
        return number == FLR_IOC_GET_NEXT_JOURNAL_ENTRY ? nextEntry(address) : zeroAnswer(number, address);
    } catch (...) {
        return -ENOMEM;
    }
}

} // namespace vidersim::replay
