// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ReplayDevice.h"

#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <vider_protocol.h>

#include "CommandLayouts.h"
#include "NameReplacement.h"
#include "RecordText.h"
#include "ReplayState.h"
#include "SelfMemory.h"

namespace vidersim::replay {
namespace {

// Compares two fixed-size text fields up to their first NUL, or size bytes, so bytes after the
// terminator do not count.
bool textsEqual(const unsigned char* left, const unsigned char* right, std::size_t size)
{
    const std::size_t leftLength = strnlen(reinterpret_cast<const char*>(left), size);
    const std::size_t rightLength = strnlen(reinterpret_cast<const char*>(right), size);
    return leftLength == rightLength && std::memcmp(left, right, leftLength) == 0;
}

// Renders one side of a mismatch report: the command's name, then either its input fields or a
// note that the record could not be read.
std::string sideText(std::uint32_t number, bool unreadable, const std::vector<unsigned char>& in)
{
    const std::string fields = fieldsText(number, in, FieldRole::Input);
    return commandText(number) + (unreadable ? " (record unreadable)" : fields.empty() ? "" : " " + fields);
}

} // namespace

ReplayDevice::ReplayDevice(ReplaySettings settings, Recording recording, ReplayFaults faults)
    : settings_(std::move(settings)), recording_(std::move(recording)), faults_(std::move(faults))
{
    // Processes and threads by their first command, as the replaying run
    // will number its own.
    std::map<std::uint32_t, std::size_t> processOf;
    // threadOf[p] maps a recorded tid to its thread number within process number p.
    std::vector<std::map<std::uint32_t, std::size_t>> threadOf;
    for (std::size_t index = 0; index < recording_.commands.size(); ++index) {
        const RecordedCommand& command = recording_.commands[index];
        // emplace keeps an existing entry, so a pid seen before keeps its number. A new pid gets
        // processes_.size(), which triggers the growth below; for example, pids 700, 701, 700 get
        // 0, 1, 0.
        const auto process = processOf.emplace(command.pid, processes_.size()).first->second;
        if (process == processes_.size()) {
            processes_.emplace_back();
            threadOf.emplace_back();
        }
        // Threads are numbered the same way within their process: the first tid seen is thread 0,
        // the next new one is 1.
        const auto thread = threadOf[process].emplace(command.tid, processes_[process].threads.size()).first->second;
        if (thread == processes_[process].threads.size()) {
            processes_[process].threads.emplace_back();
        }
        // Indices are pushed in file order, so each thread's script keeps the recorded order.
        processes_[process].threads[thread].commands.push_back(index);
    }
}

void ReplayDevice::enterProcess()
{
    // A stored pid that differs from getpid() shows this is the first command of a new process,
    // such as a forked child.
    const long pid = ::getpid();
    if (pid == pid_) {
        return;
    }
    // First command of this process (a child after fork comes here with its
    // parent's state, which is not its own).
    pid_ = pid;
    // The number from takeProcessNumber on the state path picks which recorded process,
    // processes_[processNumber_], this run follows.
    processNumber_ = takeProcessNumber(settings_.statePath);
    // Thread numbers and cursors belong to one process; clearing them starts this process's
    // threads at their first recorded commands.
    threadNumbers_.clear();
    cursors_.clear();
}

ReplayDevice::Live ReplayDevice::readLive(std::uint32_t number, std::uint64_t address) const
{
    Live live;
    live.number = number;
    // The record's length comes from the size bits of the request number.
    live.raw.resize(_IOC_SIZE(number));
    live.unreadable = !readOwnMemory(address, live.raw.data(), live.raw.size());
    // An unreadable record is left empty, so that comparison goes only by the unreadable flag.
    if (live.unreadable) {
        live.raw.clear();
    }
    // raw stays as sent, for copying addresses and names back. in gets placeholder names so it
    // compares with a recording whose names were replaced.
    live.in = live.raw;
    if ((recording_.flags & kNamesReplaced) != 0) {
        replaceRecordNames(number, live.in);
    }
    if (!live.unreadable && number == FLR_IOC_INJECT_TWRITE) {
        flr_inject_twrite_args twrite{};
        std::memcpy(&twrite, live.raw.data(), sizeof twrite);
        // Only a length from 1 to VIDER_TWRITE_MAX_LENGTH has its block read; any other length
        // leaves data empty.
        if (twrite.length > 0 && twrite.length <= VIDER_TWRITE_MAX_LENGTH) {
            live.data.resize(static_cast<std::size_t>(twrite.length));
            live.dataUnreadable = !readOwnMemory(twrite.data, live.data.data(), live.data.size());
            if (live.dataUnreadable) {
                live.data.clear();
            }
        }
    }
    return live;
}

std::string ReplayDevice::difference(const RecordedCommand& recorded, const Live& live) const
{
    // The checks go from coarse to fine, and the first coarse difference is returned alone.
    if (recorded.command != live.number) {
        return "command";
    }
    const bool recordedUnreadable = (recorded.flags & kRecordUnreadable) != 0;
    if (recordedUnreadable != live.unreadable) {
        return "record readable";
    }
    // Two unreadable records have no contents to compare, so they match.
    if (live.unreadable) {
        return "";
    }
    // The sizes must agree before the field offsets below are applied to both buffers.
    if (recorded.in.size() != live.in.size()) {
        return "record size";
    }
    std::string differing;
    const CommandLayout* layout = findLayout(live.number);
    // Without a known layout the whole record is compared byte for byte, addresses included.
    if (layout == nullptr) {
        if (recorded.in != live.in) {
            differing = "record";
        }
    } else {
        // Only Input fields are compared, so a run that uses different addresses still matches.
        for (const Field& field : layout->fields) {
            if (field.role != FieldRole::Input) {
                continue;
            }
            const unsigned char* left = recorded.in.data() + field.offset;
            const unsigned char* right = live.in.data() + field.offset;
            const bool same =
                field.text ? textsEqual(left, right, field.size) : std::memcmp(left, right, field.size) == 0;
            if (!same) {
                // The names of all differing fields are collected, joined with ", ".
                differing += (differing.empty() ? "" : ", ") + std::string(field.name);
            }
        }
    }
    // For TWRITE the data block must match as well, and so must whether it could be read.
    if (live.number == FLR_IOC_INJECT_TWRITE &&
        (((recorded.flags & kDataUnreadable) != 0) != live.dataUnreadable || recorded.data != live.data)) {
        differing += (differing.empty() ? "" : ", ") + std::string("data block");
    }
    return differing;
}

int ReplayDevice::answer(const RecordedCommand& recorded, const Live& live, std::uint64_t address) const
{
    // Nothing is written back when the recorded answer is empty or the caller's record could not
    // be read.
    if (!recorded.out.empty() && !live.unreadable) {
        // The record as the driver answered it, but with the caller's own
        // addresses and descriptor, and its own names where the recording
        // has placeholders for them.
        std::vector<unsigned char> bytes = recorded.out;
        if (const CommandLayout* layout = findLayout(live.number)) {
            const bool namesReplaced = (recording_.flags & kNamesReplaced) != 0;
            for (const Field& field : layout->fields) {
                if (field.role == FieldRole::Address ||
                    (namesReplaced && field.text && field.role == FieldRole::Input)) {
                    // Fields copied from raw take the place of the recorded bytes; every other
                    // field keeps the driver's recorded answer.
                    std::memcpy(bytes.data() + field.offset, live.raw.data() + field.offset, field.size);
                }
            }
        }
        // The whole answered record is written over the caller's record at address.
        if (!writeOwnMemory(address, bytes.data(), bytes.size())) {
            return -EFAULT;
        }
    }
    // The journal bytes go to the buffer address in the caller's own record, not to the recorded
    // one.
    if ((recorded.flags & kJournalWritten) != 0 && !recorded.journal.empty()) {
        flr_get_next_journal_entry_args args{};
        std::memcpy(&args, live.raw.data(), sizeof args);
        if (!writeOwnMemory(args.buffer, recorded.journal.data(), recorded.journal.size())) {
            return -EFAULT;
        }
    }
    // The recorded result is returned as it stands: a value of zero or more, or a negated errno
    // from the recording.
    return recorded.result;
}

void ReplayDevice::report(std::size_t thread, std::size_t position, const RecordedCommand* recorded,
                          const Live& live, const std::string& what)
{
    std::string text = "vider-sim: replay: process " + std::to_string(processNumber_) + " thread " +
                       std::to_string(thread) + ", command " + std::to_string(position + 1) + ": ";
    if (recorded == nullptr) {
        text += "the recording has no more commands for this thread\n";
    } else {
        text += "differs from the recording (" + what + ") at offset " + std::to_string(recorded->offset) + "\n";
        text += "  recorded: " + sideText(recorded->command, (recorded->flags & kRecordUnreadable) != 0,
                                          recorded->in) + "\n";
    }
    text += "  program:  " + sideText(live.number, live.unreadable, live.in) + "\n";
    text += "  answered: EPROTO\n";
    std::fputs(text.c_str(), stderr);
    countMismatch(settings_.statePath);
}

int ReplayDevice::handleIoctl(unsigned long request, void* record)
{
    try {
        const auto number = static_cast<std::uint32_t>(request);
        const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(record));
        // One mutex serialises all commands of this process, so thread numbers and cursors change
        // in call order.
        std::lock_guard<std::mutex> guard(mutex_);
        enterProcess();
        const long tid = ::syscall(SYS_gettid);
        // A tid gets the next thread number on its first command; for example, the third distinct
        // thread to call becomes thread 2.
        const std::size_t thread = threadNumbers_.emplace(tid, threadNumbers_.size()).first->second;
        if (cursors_.size() <= thread) {
            cursors_.resize(thread + 1, 0);
        }
        // An injected fault answers before the record is read or any recorded command is used up,
        // so the cursor does not move.
        if (const int error = faults_.take(number); error != 0) {
            return -error;
        }
        const Live live = readLive(number, address);
        static const std::vector<std::size_t> none;
        // A process or thread number beyond what the recording holds gets an empty script, so its
        // first command is reported as having nothing left.
        const std::vector<std::size_t>& script =
            processNumber_ < processes_.size() && thread < processes_[processNumber_].threads.size()
                ? processes_[processNumber_].threads[thread].commands
                : none;
        std::size_t& cursor = cursors_[thread];
        if (cursor >= script.size()) {
            report(thread, cursor, nullptr, live, "");
            return -EPROTO;
        }
        const RecordedCommand& next = recording_.commands[script[cursor]];
        const std::string differs = difference(next, live);
        if (differs.empty()) {
            // The cursor moves on before the answer is written back, so a failed write-back still
            // uses up the command.
            ++cursor;
            return answer(next, live, address);
        }
        if (settings_.skipMismatches) {
            // The first later match wins, and every command between is passed over for good. If
            // none matches, the cursor stays and the mismatch is reported against next.
            for (std::size_t later = cursor + 1; later < script.size(); ++later) {
                const RecordedCommand& candidate = recording_.commands[script[later]];
                if (difference(candidate, live).empty()) {
                    cursor = later + 1;
                    return answer(candidate, live, address);
                }
            }
        }
        report(thread, cursor, &next, live, differs);
        return -EPROTO;
    } catch (...) {
        return -ENOMEM;
    }
}

} // namespace vidersim::replay
