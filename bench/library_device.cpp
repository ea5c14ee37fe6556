// SPDX-License-Identifier: LGPL-2.1-or-later
#include "library_device.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "fileid/FileIdRecords.h"
#include "journal/JournalRecords.h"

namespace flrbench {

long bareSystemCall() noexcept
{
    // getppid has no vDSO shortcut and no side effect: a plain kernel round trip.
    return ::syscall(SYS_getppid);
}

SyscallDevice::SyscallDevice(std::size_t journalEntrySize) : entry_(journalEntrySize)
{
    for (std::size_t i = 0; i < entry_.size(); ++i) {
        entry_[i] = static_cast<unsigned char>(i * 7 + 1);
    }
}

int SyscallDevice::handleIoctl(unsigned long request, void* record)
{
    static_cast<void>(bareSystemCall());

    // Only the answers the methods look at are written: a short link target,
    // a regular file's mode, the last error's text and the journal entry.
    if (request == flr::FLR_GET_NEXT_JOURNAL_ENTRY.number) {
        flr::flr_get_next_journal_entry_args args;
        std::memcpy(&args, record, sizeof args);
        if (static_cast<std::size_t>(args.buffer_size) < entry_.size()) {
            return -E2BIG;
        }
        std::memcpy(reinterpret_cast<void*>(static_cast<std::uintptr_t>(args.buffer)), entry_.data(), entry_.size());
    } else if (request == flr::FLR_READLINK.number) {
        static constexpr char kTarget[] = "../target";
        std::memcpy(static_cast<unsigned char*>(record) + offsetof(flr::flr_readlink_args, target), kTarget,
                    sizeof kTarget);
    } else if (request == flr::FLR_OPEN_BY_FID.number) {
        const std::int32_t mode = S_IFREG | 0644;
        std::memcpy(static_cast<unsigned char*>(record) + offsetof(flr::flr_open_by_fid_args, mode), &mode,
                    sizeof mode);
    } else if (request == flr::FLR_GET_LAST_ERROR.number) {
        static constexpr char kText[] = "no error";
        std::memcpy(static_cast<unsigned char*>(record) + offsetof(flr::flr_get_last_error_args, text), kText,
                    sizeof kText);
    }
    return 0;
}

} // namespace flrbench
