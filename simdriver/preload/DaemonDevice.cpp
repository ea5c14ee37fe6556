// SPDX-License-Identifier: LGPL-2.1-or-later
#include "DaemonDevice.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "ClientConnection.h"
#include "SelfMemory.h"
#include "SocketPath.h"
#include "StreamIo.h"

namespace vidersim::preload {
namespace {

using wire::MessageHeader;
using wire::MessageType;

// A daemon that went away or answered nonsense mid-command: the command
// fails as on a device that disappeared.
constexpr int kLost = EIO;

// Room kept for a journal entry, so that an ordinary one is read with its
// reply's header.
constexpr std::size_t kEntryRoom = 4096;

// ioctlInPlace: the caller's record could not be read, and nothing was
// sent; the command goes the way that copies the record. Outside the range
// of results and negated errnos.
constexpr int kUnreachable = -0x10000;

} // namespace

int DaemonDevice::connectLocked()
{
    if (fd_ >= 0) {
        return 0;
    }
    int fd = -1;
    const std::string path = wire::findSocketPath(&fd);
    if (fd < 0) {
        fd = wire::connectToDaemon(path);
    }
    if (fd < 0) {
        return fd == -EACCES ? EACCES : ENOENT;
    }
    struct stat socket {};
    ::fstat(fd, &socket);
    fd_ = fd;
    socketDevice_ = socket.st_dev;
    socketInode_ = socket.st_ino;
    return 0;
}

void DaemonDevice::dropLocked()
{
    struct stat current {};
    if (fd_ >= 0 && ::fstat(fd_, &current) == 0 && current.st_dev == socketDevice_ && current.st_ino == socketInode_) {
        ::close(fd_);
    }
    fd_ = -1;
}

int DaemonDevice::acceptOpen()
{
    try {
        std::lock_guard<std::mutex> guard(mutex_);
        return connectLocked();
    } catch (...) {
        return ENOMEM;
    }
}

// Sends one request and reads the reply's header, record (into `answer`) and
// payload (into entry_). The reply's result, or a negated errno.
int DaemonDevice::exchangeLocked(const MessageHeader& request, const unsigned char* record,
                                 const unsigned char* payload, int passFd, Answer& answer,
                                 std::uint32_t recordSize)
{
    const int sent = wire::sendMessage(fd_, request, record, payload, passFd);
    if (sent == -EFAULT && answer.recordInPlace) {
        // The caller's record could not be read, and nothing of the
        // message went out: the daemon waits for a whole next one.
        answer.recordUnreachable = true;
        return -EFAULT;
    }
    if (sent != 0) {
        return -kLost;
    }
    // The daemon sends nothing but this reply until the next request, so
    // the header, the record and an entry of ordinary size come in one read.
    if (entry_.size() < kEntryRoom) {
        entry_.resize(kEntryRoom);
    }
    MessageHeader reply{};
    iovec parts[3] = {{&reply, sizeof reply}, {answer.target, recordSize}, {entry_.data(), entry_.size()}};
    ssize_t got = wire::readAtLeast(fd_, parts, 3, sizeof reply);
    if (got == -EFAULT && answer.target != answer.copy) {
        // The caller's record cannot take the answer: the kernel took none
        // of the reply off the socket, which is read again into our copy.
        answer.target = answer.copy;
        parts[1].iov_base = answer.copy;
        got = wire::readAtLeast(fd_, parts, 3, sizeof reply);
    }
    if (got < static_cast<ssize_t>(sizeof reply) || reply.magic != wire::kMagic || reply.version != wire::kVersion ||
        reply.type != static_cast<std::uint16_t>(MessageType::Reply) ||
        (reply.recordSize != 0 && reply.recordSize != recordSize) || reply.payloadSize > wire::kMaxPayloadSize ||
        (reply.recordSize == 0 && reply.payloadSize != 0)) {
        return -kLost; // a payload comes only after a record: the daemon's replies have no other layout
    }
    const std::size_t expected = sizeof reply + reply.recordSize + reply.payloadSize;
    auto have = static_cast<std::size_t>(got);
    if (have > expected) {
        return -kLost;
    }
    if (have < sizeof reply + reply.recordSize) {
        const std::size_t recordHave = have - sizeof reply;
        const std::size_t recordLeft = reply.recordSize - recordHave;
        if (wire::readAll(fd_, answer.target + recordHave, recordLeft) != static_cast<ssize_t>(recordLeft)) {
            return -kLost;
        }
        have += recordLeft;
    }
    const std::size_t payloadHave = have - sizeof reply - reply.recordSize;
    if (entry_.size() < reply.payloadSize) {
        entry_.resize(reply.payloadSize); // keeps what was read; the room stays for the next entry
    }
    const std::size_t payloadLeft = reply.payloadSize - payloadHave;
    if (payloadLeft > 0 &&
        wire::readAll(fd_, entry_.data() + payloadHave, payloadLeft) != static_cast<ssize_t>(payloadLeft)) {
        return -kLost;
    }
    if ((reply.flags & wire::kAwaitConfirmation) != 0) {
        // The daemon has taken the entry off its journal; it puts it back
        // unless told that it reached the caller's buffer.
        // The answer goes with the entry when the caller's record is still
        // to be written: one copy for both, the entry first.
        bool delivered = false;
        if (reply.recordSize != 0 && answer.target == answer.copy) {
            const int written = writeOwnMemoryInOrder(reply.address, entry_.data(), reply.payloadSize,
                                                      answer.recordAddress, answer.copy, reply.recordSize);
            delivered = written >= 1;
            answer.recordWritten = written == 2;
        } else {
            delivered = writeOwnMemory(reply.address, entry_.data(), reply.payloadSize);
        }
        MessageHeader confirmation =
            wire::makeHeader(delivered ? MessageType::EntryDelivered : MessageType::EntryNotDelivered);
        if (wire::sendMessage(fd_, confirmation, nullptr, nullptr) != 0) {
            return -kLost;
        }
        if (!delivered) {
            return -EFAULT;
        }
    }
    return reply.result >= 0 && reply.recordSize == 0 && recordSize != 0 ? -kLost : reply.result;
}

int DaemonDevice::handleIoctl(unsigned long request, void* record)
{
    try {
        // The kernel takes the command as 32 bits.
        const auto number = static_cast<std::uint32_t>(request);
        const std::uint32_t size = _IOC_SIZE(number);
        const bool answers = (_IOC_DIR(number) & _IOC_READ) != 0;
        if (size > wire::kMaxRecordSize) {
            return -ENOTTY; // larger than any record the driver has
        }
        const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(record));
        // Only TWRITE and OPEN_BY_FID need their record's fields here; any
        // other record goes from the caller's memory to the socket and back
        // without a copy of ours, the kernel checking the address as
        // copy_from_user and copy_to_user do. An answering record is proven
        // readable and writable first, in one copy onto itself, as the
        // driver answers EFAULT before any effect.
        if (number != FLR_IOC_INJECT_TWRITE && number != FLR_IOC_OPEN_BY_FID &&
            (!answers || rewriteOwnMemory(address, size))) {
            const int result = ioctlInPlace(number, size, answers, static_cast<unsigned char*>(record));
            if (result != kUnreachable) {
                return result;
            }
        }
        return ioctlThroughCopy(number, size, answers, address);
    } catch (...) {
        return -ENOMEM;
    }
}

int DaemonDevice::ioctlInPlace(std::uint32_t number, std::uint32_t size, bool answers, unsigned char* record)
{
    MessageHeader message = wire::makeHeader(MessageType::Ioctl);
    message.command = number;
    message.recordSize = size;
    alignas(8) unsigned char copy[wire::kMaxRecordSize];
    // A journal entry's answer reaches the record only once the entry is
    // in the caller's buffer: it goes through our copy.
    Answer answer{number == FLR_IOC_GET_NEXT_JOURNAL_ENTRY ? copy : record, copy, true};
    answer.recordAddress = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(record));
    std::lock_guard<std::mutex> guard(mutex_);
    if (connectLocked() != 0) {
        return -kLost;
    }
    const int result = exchangeLocked(message, record, nullptr, -1, answer, answers ? size : 0);
    if (answer.recordUnreachable) {
        return kUnreachable;
    }
    if (result == -kLost) {
        dropLocked();
        return result;
    }
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(record));
    if (result >= 0 && answers && answer.target == copy && !answer.recordWritten &&
        !writeOwnMemory(address, copy, size)) {
        return -EFAULT;
    }
    return result;
}

int DaemonDevice::ioctlThroughCopy(std::uint32_t number, std::uint32_t size, bool answers, std::uint64_t address)
{
    alignas(8) unsigned char bytes[wire::kMaxRecordSize];
    std::memset(bytes, 0, size);
    MessageHeader message = wire::makeHeader(MessageType::Ioctl);
    message.command = number;
    message.recordSize = size;
    // Reached as copy_from_user reaches it, and proven writable before
    // the command runs, as the driver answers EFAULT before any effect. A
    // record the driver only answers in is never read by it: what fails
    // there is the write.
    const bool readByDriver = (_IOC_DIR(number) & _IOC_WRITE) != 0 || !answers;
    if (!readOwnMemory(address, bytes, size)) {
        message.flags |= readByDriver ? wire::kRecordUnreadable : wire::kRecordUnwritable;
    } else if (answers && !writeOwnMemory(address, bytes, size)) {
        message.flags |= wire::kRecordUnwritable;
    }
    if (message.flags != 0) {
        message.recordSize = 0; // the flag says it all: no bytes that were never the caller's
    }

    std::unique_ptr<unsigned char[]> block;
    int passFd = -1;
    if (message.flags == 0 && number == FLR_IOC_INJECT_TWRITE) {
        flr_inject_twrite_args twrite{};
        std::memcpy(&twrite, bytes, sizeof twrite);
        message.address = twrite.data;
        if (twrite.length > 0 && twrite.length <= VIDER_TWRITE_MAX_LENGTH) {
            block.reset(new unsigned char[static_cast<std::size_t>(twrite.length)]);
            if (readOwnMemory(twrite.data, block.get(), static_cast<std::size_t>(twrite.length))) {
                message.payloadSize = static_cast<std::uint32_t>(twrite.length);
            } else {
                block.reset();
                message.flags |= wire::kPayloadUnreadable;
            }
        }
    }
    if (message.flags == 0 && number == FLR_IOC_OPEN_BY_FID) {
        flr_open_by_fid_args open{};
        std::memcpy(&open, bytes, sizeof open);
        // Not open: no descriptor travels, and the driver answers EBADF.
        if (open.fd >= 0 && ::fcntl(open.fd, F_GETFD) >= 0) {
            passFd = open.fd;
            message.flags |= wire::kDescriptorAttached;
        }
    }

    alignas(8) unsigned char copy[wire::kMaxRecordSize];
    Answer answer{copy, copy, false};
    answer.recordAddress = address;
    std::lock_guard<std::mutex> guard(mutex_);
    if (connectLocked() != 0) {
        return -kLost;
    }
    const int result = exchangeLocked(message, bytes, block.get(), passFd, answer, answers ? size : 0);
    if (result == -kLost) {
        dropLocked();
        return result;
    }
    if (result >= 0 && answers && !answer.recordWritten && !writeOwnMemory(address, copy, size)) {
        return -EFAULT;
    }
    return result;
}

void DaemonDevice::beforeFork() { mutex_.lock(); }

void DaemonDevice::afterForkInParent() { mutex_.unlock(); }

void DaemonDevice::afterForkInChild()
{
    // The connection stays the parent's: the child's copy of the descriptor
    // is closed without going through the interposed close (whose lock
    // another thread of the parent may have held at the fork), and the child
    // connects anew when it first issues a command.
    if (fd_ >= 0) {
        ::syscall(SYS_close, fd_);
        fd_ = -1;
    }
    mutex_.unlock();
}

namespace {

DaemonDevice* device = nullptr;

void prepareFork() { device->beforeFork(); }
void parentAfterFork() { device->afterForkInParent(); }
void childAfterFork() { device->afterForkInChild(); }

// At load, before the program's own code runs: /dev/vider is from now on
// the daemon's.
__attribute__((constructor)) void installDaemonDevice()
{
    try {
        auto installed = std::make_shared<DaemonDevice>();
        device = installed.get();
        flrsim::DeviceNode::install(std::move(installed));
        ::pthread_atfork(prepareFork, parentAfterFork, childAfterFork);
    } catch (...) {
        device = nullptr; // the node stays absent: opens fail with ENOENT
    }
}

} // namespace

} // namespace vidersim::preload
