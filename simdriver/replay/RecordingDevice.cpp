// SPDX-License-Identifier: LGPL-2.1-or-later
#include "RecordingDevice.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <vider_protocol.h>

#include "NameReplacement.h"
#include "RecordingFormat.h"
#include "SelfMemory.h"

namespace vidersim::replay {
namespace {

using OpenFn = int (*)(const char*, int, ...);
using IoctlFn = int (*)(int, unsigned long, ...);

// RTLD_NEXT finds the next open after this library in lookup order, so the real device is opened
// without coming back through the interposer. The lookup runs once, and a null result is kept as
// well.
OpenFn nextOpen()
{
    static const auto found = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open"));
    return found;
}

IoctlFn nextIoctl()
{
    static const auto found = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
    return found;
}

std::uint64_t addressOf(const void* pointer)
{
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

// An empty block counts as readable. An unreadable one comes back empty with readable false, so
// callers never get partly copied bytes.
std::vector<unsigned char> readBlock(std::uint64_t address, std::size_t size, bool& readable)
{
    std::vector<unsigned char> bytes(size);
    readable = size == 0 || readOwnMemory(address, bytes.data(), size);
    if (!readable) {
        bytes.clear();
    }
    return bytes;
}

// How many bytes of the journal buffer the driver wrote: its positive
// answer is the entry's length (the module answers so); a driver answering
// 0 wrote one entry from the buffer's start, whose header gives its length.
// Either way within the buffer's capacity.
std::size_t journalBytesWritten(int result, const flr_get_next_journal_entry_args& args)
{
    // A non-positive buffer size means nothing was written. An answer of 40 with a 32-byte buffer
    // keeps 32, an answer of 0 with a header length of 24 keeps 24, and a header length below the
    // header size keeps none.
    if (args.buffer_size <= 0) {
        return 0;
    }
    const auto capacity = static_cast<std::size_t>(args.buffer_size);
    if (result > 0) {
        return std::min(static_cast<std::size_t>(result), capacity);
    }
    vider_journal_entry header{};
    if (capacity < sizeof header || !readOwnMemory(args.buffer, &header, sizeof header) ||
        header.length < sizeof header) {
        return 0;
    }
    return std::min(static_cast<std::size_t>(header.length), capacity);
}

} // namespace

RecordingDevice::RecordingDevice(RecordingWriter writer, bool replaceNames)
    : writer_(std::move(writer)), replaceNames_(replaceNames)
{
}

int RecordingDevice::openReal()
{
    // The real node is opened lazily, once, and compare_exchange keeps a single descriptor when
    // threads race. Errors come back positive, with ENOENT when no next open exists.
    if (realFd_.load() >= 0) {
        return 0;
    }
    const OpenFn open = nextOpen();
    // O_CLOEXEC keeps the real descriptor out of programs this process execs.
    const int fd = open != nullptr ? open("/dev/vider", O_RDWR | O_CLOEXEC) : -1;
    if (fd < 0) {
        return open != nullptr ? errno : ENOENT;
    }
    int expected = -1;
    if (!realFd_.compare_exchange_strong(expected, fd)) {
        ::close(fd); // another thread opened it first
    }
    return 0;
}

// Opening the interposed node fails with whatever error opening the real one gave.
int RecordingDevice::acceptOpen() { return openReal(); }

void RecordingDevice::append(const std::vector<unsigned char>& bytes)
{
    // exchange makes the warning print once, on the first failed append; later failures stay
    // silent.
    if (!writer_.append(bytes) && !writeFailed_.exchange(true)) {
        std::fprintf(stderr, "vider-sim: the recording could not be written: %s; recording stops here\n",
                     std::strerror(errno));
    }
}

int RecordingDevice::handleIoctl(unsigned long request, void* record)
{
    const auto number = static_cast<std::uint32_t>(request);
    const std::size_t size = _IOC_SIZE(number);
    const std::uint64_t address = addressOf(record);
    // Running out of memory for the recording loses the record, never the
    // command: the driver's answer reaches the program whatever happens here.
    RecordedCommand command;
    bool recording = true;
    bool readable = false;
    try {
        command.pid = static_cast<std::uint32_t>(::getpid());
        command.tid = static_cast<std::uint32_t>(::syscall(SYS_gettid));
        command.command = number;
        // Inputs are captured before the call, because the driver may overwrite the record with
        // its answer.
        command.in = readBlock(address, size, readable);
        if (!readable) {
            command.flags |= kRecordUnreadable;
        }
        // TWRITE's record carries only the data's address, so the data is copied too, but only
        // when its length is within 1..VIDER_TWRITE_MAX_LENGTH.
        if (readable && number == FLR_IOC_INJECT_TWRITE) {
            flr_inject_twrite_args twrite{};
            std::memcpy(&twrite, command.in.data(), sizeof twrite);
            if (twrite.length > 0 && twrite.length <= VIDER_TWRITE_MAX_LENGTH) {
                bool dataReadable = false;
                command.data = readBlock(twrite.data, static_cast<std::size_t>(twrite.length), dataReadable);
                if (!dataReadable) {
                    command.flags |= kDataUnreadable;
                }
            }
        }
    } catch (...) {
        recording = false;
    }

    // ENOTTY stands when no next ioctl is found. errno is cleared before the call so that a
    // negative answer reports the driver's errno.
    int result = -ENOTTY;
    const int opened = openReal();
    if (opened != 0) {
        result = -opened;
    } else if (nextIoctl() != nullptr) {
        errno = 0;
        const int answer = nextIoctl()(realFd_.load(), request, record);
        result = answer < 0 ? -errno : answer;
    }
    // errno is saved around recording, whose file writes could change it, so the program sees the
    // driver's errno.
    const int saved = errno;

    try {
        if (recording) {
            complete(command, result, readable, address);
        }
    } catch (...) {
    }
    errno = saved;
    return result;
}

void RecordingDevice::complete(RecordedCommand& command, int result, bool readable, std::uint64_t address)
{
    const std::uint32_t number = command.command;
    // Outputs are read only for commands the driver writes to and whose record was readable before
    // the call. If the record has become unreadable since, out stays empty.
    if ((_IOC_DIR(number) & _IOC_READ) != 0 && readable) {
        bool stillReadable = false;
        command.out = readBlock(address, _IOC_SIZE(number), stillReadable);
    }
    // Only successful journal reads are captured, using the buffer address from the input copy. A
    // zero-length capture still sets kJournalWritten, but journal-only replay skips it.
    if (result >= 0 && readable && number == FLR_IOC_GET_NEXT_JOURNAL_ENTRY) {
        flr_get_next_journal_entry_args args{};
        std::memcpy(&args, command.in.data(), sizeof args);
        bool written = false;
        command.journal = readBlock(args.buffer, journalBytesWritten(result, args), written);
        if (written) {
            command.flags |= kJournalWritten;
        }
    }
    command.result = result;
    // Names are replaced before encoding, so the file never holds them.
    if (replaceNames_) {
        replaceRecordNames(number, command.in);
        replaceRecordNames(number, command.out);
        replaceEntryNames(command.journal);
    }
    append(encodeRecord(command));
}

} // namespace vidersim::replay
