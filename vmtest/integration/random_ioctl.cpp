// SPDX-License-Identifier: LGPL-2.1-or-later
// random_ioctl: what no library sends, to the vider driver from several
// processes at once. Known and unknown command numbers, random records and
// lengths, and records (TWRITE blocks, journal buffers) at addresses that
// cannot be reached: null, small, kernel space, read-only, unmapped, and
// running off the end of a mapping into a guard page. Whatever it is sent,
// a driver answers every call, never harms its caller, and answers as the
// kernel module does: ENOTTY for a number that is not one of its commands,
// EFAULT for a record it cannot reach. Each process is bounded by an alarm
// that names the call it was in, so a hang fails the run instead of
// stalling it; afterwards the driver must still answer and hand out its
// whole journal.
//
//   random_ioctl [--seed N] [--processes N] [--calls N] [--seconds N]
//                [--device PATH] [--directory DIR]
//
// The seed comes first in the output; the same seed makes the same calls.
// A fresh directory under DIR (default $TMPDIR, else /tmp) gives commands a
// real path, file and file system now and then; it is removed at the end.
// Exit status 0 when every process passed, 1 when a call was answered
// wrongly or a process hung or crashed, 2 for bad arguments or a device or
// directory that cannot be had.

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "vider_protocol.h"

namespace {

// ---------------------------------------------------------------- output

// One line with one write(), so that the lines of several processes on one
// pipe do not interleave.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...)
{
    char line[512];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(line, sizeof line - 1, format, arguments);
    va_end(arguments);
    std::size_t size = length < 0 ? 0 : static_cast<std::size_t>(length);
    if (size > sizeof line - 2) {
        size = sizeof line - 2;
    }
    line[size++] = '\n';
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, line, size);
}

// ---------------------------------------------------------------- commands

struct Known {
    std::uint32_t number;
    const char* name;
};

#define RANDOM_IOCTL_KNOWN(command) {command, #command}
const Known kKnown[] = {
    RANDOM_IOCTL_KNOWN(FLR_IOC_RESET_SEQNUM),      RANDOM_IOCTL_KNOWN(FLR_IOC_GET_NEXT_JOURNAL_ENTRY),
    RANDOM_IOCTL_KNOWN(FLR_IOC_INJECT_NOOP),       RANDOM_IOCTL_KNOWN(FLR_IOC_INJECT_SNAP),
    RANDOM_IOCTL_KNOWN(FLR_IOC_GET_LAST_ERROR),    RANDOM_IOCTL_KNOWN(FLR_IOC_INJECT_STUB),
    RANDOM_IOCTL_KNOWN(FLR_IOC_INJECT_UNSTUB),     RANDOM_IOCTL_KNOWN(FLR_IOC_INJECT_TWRITE),
    RANDOM_IOCTL_KNOWN(FLR_IOC_STAT_FS),           RANDOM_IOCTL_KNOWN(FLR_IOC_START_FS),
    RANDOM_IOCTL_KNOWN(FLR_IOC_STOP_FS_EXT),       RANDOM_IOCTL_KNOWN(FLR_IOC_DC_ENABLE_ATIME),
    RANDOM_IOCTL_KNOWN(FLR_IOC_GET_FID),           RANDOM_IOCTL_KNOWN(FLR_IOC_OPEN_BY_FID),
    RANDOM_IOCTL_KNOWN(FLR_IOC_START_DETAIL_STAT), RANDOM_IOCTL_KNOWN(FLR_IOC_STOP_DETAIL_STAT),
    RANDOM_IOCTL_KNOWN(FLR_IOC_READLINK),          RANDOM_IOCTL_KNOWN(FLR_IOC_ADD_EXCLUSION),
    RANDOM_IOCTL_KNOWN(FLR_IOC_FLUSH_DC_ATTRS),
};
#undef RANDOM_IOCTL_KNOWN
constexpr std::size_t kKnownCount = sizeof kKnown / sizeof kKnown[0];

const Known* findKnown(std::uint32_t number)
{
    for (const Known& known : kKnown) {
        if (known.number == number) {
            return &known;
        }
    }
    return nullptr;
}

// Type letters the kernel answers itself, before any driver sees the
// number (FIOCLEX, FIONBIO, FICLONE, FS_IOC_*, FIFREEZE, FIBMAP...): a
// random number of these types would test the kernel, not the driver.
bool claimedByTheKernel(unsigned type)
{
    return type == 0 || type == 'T' || type == 'X' || type == 'f' || type == 0x94 || type == 0x15;
}

// ---------------------------------------------------------------- randomness

// splitmix64: the same sequence from the same seed on every machine.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next()
    {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // In [0, bound); 0 when bound is 0.
    std::uint64_t below(std::uint64_t bound) { return bound == 0 ? 0 : next() % bound; }
    bool percent(unsigned chance) { return below(100) < chance; }
    template <typename T, std::size_t N>
    const T& pick(const T (&items)[N])
    {
        return items[below(N)];
    }
    void fill(unsigned char* bytes, std::size_t size)
    {
        for (std::size_t i = 0; i < size; i += 8) {
            const std::uint64_t word = next();
            std::memcpy(bytes + i, &word, size - i < 8 ? size - i : 8);
        }
    }

private:
    std::uint64_t state_;
};

// ---------------------------------------------------------------- memory

enum class Place {
    Valid,           // readable and writable, inside a mapping
    ReadOnly,        // readable only, inside a mapping
    Null,            // address 0
    Small,           // below the lowest address anything can be mapped at
    Kernel,          // kernel space, or no address at all
    Unmapped,        // a page that was mapped and is no longer
    Guard,           // a page mapped without any access
    PastWritableEnd, // starts in a writable mapping, ends in its guard page
    PastReadOnlyEnd, // starts in a read-only mapping, ends in its guard page
};
constexpr unsigned kPlaces = 9;

const char* placeName(Place place)
{
    switch (place) {
    case Place::Valid: return "valid";
    case Place::ReadOnly: return "read-only";
    case Place::Null: return "null";
    case Place::Small: return "small";
    case Place::Kernel: return "kernel";
    case Place::Unmapped: return "unmapped";
    case Place::Guard: return "guard page";
    case Place::PastWritableEnd: return "past the end of a writable mapping";
    case Place::PastReadOnlyEnd: return "past the end of a read-only mapping";
    }
    return "?";
}

// One process's memory to point at: [writable][guard][read-only][guard]
// [hole][guard], reserved as one mapping so that nothing else lands between.
struct Arena {
    std::size_t page = 0;
    unsigned char* writable = nullptr;
    std::size_t writableSize = 0; // a TWRITE block or a journal entry of the largest size fits
    unsigned char* readOnly = nullptr;
    unsigned char* hole = nullptr;

    bool make(Random& random)
    {
        page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        writableSize = (VIDER_TWRITE_MAX_LENGTH + 64 * 1024 + page - 1) / page * page;
        const std::size_t total = writableSize + 5 * page;
        void* base = ::mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) {
            return false;
        }
        writable = static_cast<unsigned char*>(base);
        readOnly = writable + writableSize + page;
        hole = readOnly + 2 * page;
        if (::mprotect(writable, writableSize, PROT_READ | PROT_WRITE) != 0 ||
            ::mprotect(readOnly, page, PROT_READ | PROT_WRITE) != 0) {
            return false;
        }
        random.fill(readOnly, page);
        return ::mprotect(readOnly, page, PROT_READ) == 0 && ::munmap(hole, page) == 0;
    }

    // Whether the hole is still one: a later mapping could in principle be
    // put there, and its memory must not be written by a command.
    bool holeStillUnmapped() const { return ::msync(hole, page, MS_ASYNC) != 0 && errno == ENOMEM; }

    // An address for `size` bytes at `place`.
    std::uint64_t address(Place place, std::size_t size, Random& random) const
    {
        const auto at = [](const void* pointer) {
            return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(pointer));
        };
        // Starts within the mapping's last `size - 1` bytes (the last
        // `length` bytes at most), so that at least one byte is past its end;
        // a single byte is past the end only when it is the next one.
        const auto straddling = [&](const unsigned char* end, std::size_t length) {
            const std::size_t reach = size - 1 < length ? size - 1 : length;
            return size <= 1 ? at(end) : at(end) - 1 - random.below(reach);
        };
        switch (place) {
        case Place::Valid: {
            const std::uint64_t offset = random.below(writableSize - (size < writableSize ? size : writableSize) + 1);
            return at(writable) + (random.percent(90) ? offset & ~std::uint64_t{7} : offset);
        }
        case Place::ReadOnly:
            return at(readOnly) + random.below(page - (size < page ? size : page) + 1);
        case Place::Null:
            return 0;
        case Place::Small:
            return 1 + random.below(page - 1);
        case Place::Kernel: {
            static const std::uint64_t kBases[] = {0xffff888000000000ULL, 0xffffffff81000000ULL,
                                                   0x8000000000000000ULL, 0xfffffffffffff000ULL};
            return random.pick(kBases) + random.below(page);
        }
        case Place::Unmapped:
            return at(hole) + random.below(page);
        case Place::Guard:
            return at(writable + writableSize) + random.below(page);
        case Place::PastWritableEnd:
            return straddling(writable + writableSize, writableSize);
        case Place::PastReadOnlyEnd:
            return straddling(readOnly + page, page);
        }
        return 0;
    }
};

// ---------------------------------------------------------------- one call

// What the running call is, for the alarm and crash handlers, which may
// only write(): formatted before each call.
char currentCall[400] = "before its first call";
char processName[64] = "random_ioctl";

// "EFAULT", or the number for a code without a name (201, the driver's own).
std::string errorName(int error)
{
    const char* name = error > 0 ? strerrorname_np(error) : nullptr;
    return name != nullptr ? name : std::to_string(error);
}

// One line from its parts with one write(), by hand: a signal handler may
// call little else.
void writeLine(const char* const* parts, std::size_t count)
{
    char line[sizeof currentCall + sizeof processName + 64];
    std::size_t length = 0;
    for (std::size_t i = 0; i < count; ++i) {
        for (const char* c = parts[i]; *c != '\0' && length < sizeof line - 1; ++c) {
            line[length++] = *c;
        }
    }
    line[length++] = '\n';
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, line, length);
}

void onAlarm(int)
{
    const char* parts[] = {processName, ": did not return in time from ", currentCall};
    writeLine(parts, 3);
    ::_exit(3);
}

void onCrash(int signal)
{
    const char* parts[] = {processName, ": crashed in ", currentCall};
    writeLine(parts, 3);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

struct Context {
    int device = -1;
    int directoryFd = -1;
    std::string directory;
    std::uint64_t fsId = 0;
    vider_fid lastFid{}; // from the last GET_FID that succeeded
    Arena arena;
};

struct Expectation {
    int error = 0;             // the errno the call must fail with; 0: any answer but the impossible
    const char* why = nullptr; // why that one
};

// A number to send: mostly the driver's own, else one that is not its own
// in a way a driver could mistake (another size, another direction, another
// type), or anything at all.
std::uint32_t chooseNumber(Random& random)
{
    const std::uint32_t known = kKnown[random.below(kKnownCount)].number;
    const unsigned roll = static_cast<unsigned>(random.below(100));
    if (roll < 55) {
        return known;
    }
    const unsigned dir = static_cast<unsigned>(random.below(4));
    if (roll < 70) {
        switch (random.below(4)) {
        case 0: return _IOC(dir, _IOC_TYPE(known), _IOC_NR(known), _IOC_SIZE(known));
        case 1: return _IOC(_IOC_DIR(known), _IOC_TYPE(known), _IOC_NR(known), _IOC_SIZE(known) + 1 + random.below(64));
        case 2: return _IOC(_IOC_DIR(known), _IOC_TYPE(known), _IOC_NR(known), _IOC_SIZE(known) - 1 - random.below(_IOC_SIZE(known)));
        default: return _IOC(_IOC_DIR(known), 'G', _IOC_NR(known), _IOC_SIZE(known));
        }
    }
    const unsigned size = random.percent(20) ? 0 : static_cast<unsigned>(random.below(_IOC_SIZEMASK + 1));
    if (roll < 85) {
        return _IOC(dir, VIDER_IOCTL_TYPE, random.below(256), size);
    }
    unsigned type = 0;
    do {
        type = static_cast<unsigned>(random.below(256));
    } while (claimedByTheKernel(type));
    return _IOC(dir, type, random.below(256), size);
}

Place choosePlace(Random& random, bool known)
{
    if (known) {
        const unsigned roll = static_cast<unsigned>(random.below(100));
        if (roll < 45) {
            return Place::Valid;
        }
        if (roll < 55) {
            return Place::ReadOnly;
        }
        return static_cast<Place>(2 + random.below(kPlaces - 2));
    }
    return static_cast<Place>(random.below(kPlaces));
}

// A path field: often a real path (the directory, a file or a link in it,
// a pseudo file system, nothing, a relative name), else random bytes,
// terminated or not.
void fillPath(char* field, std::size_t size, Random& random, const Context& context)
{
    if (random.percent(40)) {
        return; // the random bytes already there
    }
    const std::string choices[] = {context.directory, context.directory + "/file", context.directory + "/link",
                                   "/proc", "", "relative/name", context.directory + "/missing"};
    const std::string& path = random.pick(choices);
    std::memset(field, 0, size);
    std::memcpy(field, path.data(), path.size() < size ? path.size() : size - 1);
}

void fillFid(vider_fid& fid, Random& random, const Context& context)
{
    if (random.percent(50)) {
        fid = context.lastFid;
    }
}

void fillFsId(__u64& fsId, Random& random, const Context& context)
{
    if (random.percent(60)) {
        fsId = context.fsId;
    }
}

std::int32_t chooseLength(Random& random, std::size_t large)
{
    const std::int64_t lengths[] = {0, 1, 7, 64, 100, 4096, static_cast<std::int64_t>(large),
                                    static_cast<std::int64_t>(large) + 1, -1, INT32_MIN, INT32_MAX};
    if (random.percent(40)) {
        return static_cast<std::int32_t>(random.below(512));
    }
    return static_cast<std::int32_t>(random.pick(lengths));
}

// Gives a known command's record, placed in writable memory, fields that
// reach further into the driver than random bytes would; the addresses it
// holds get places of their own.
struct Shaped {
    std::string detail; // the fields worth naming when the call goes wrong
    Place pointee = Place::Valid; // where the block or buffer the record names is
    std::uint64_t pointer = 0;
    std::int32_t length = 0;
};

Shaped shapeRecord(std::uint32_t number, unsigned char* record, Random& random, Context& context)
{
    Shaped shaped;
    char text[160] = "";
    switch (number) {
    case FLR_IOC_GET_NEXT_JOURNAL_ENTRY: {
        flr_get_next_journal_entry_args args{};
        std::memcpy(&args, record, sizeof args);
        args.buffer_size = chooseLength(random, 2 * 1024 * 1024);
        const Place place = choosePlace(random, true);
        const std::size_t room = args.buffer_size < 0 ? 64 : static_cast<std::size_t>(args.buffer_size);
        args.buffer = context.arena.address(place, room, random);
        shaped = {"", place, args.buffer, args.buffer_size};
        std::snprintf(text, sizeof text, ", buffer %s at 0x%llx of %d bytes", placeName(place),
                      static_cast<unsigned long long>(args.buffer), args.buffer_size);
        std::memcpy(record, &args, sizeof args);
        break;
    }
    case FLR_IOC_INJECT_TWRITE: {
        flr_inject_twrite_args args{};
        std::memcpy(&args, record, sizeof args);
        fillFsId(args.fs_id, random, context);
        fillFid(args.fid, random, context);
        args.length = chooseLength(random, VIDER_TWRITE_MAX_LENGTH);
        const Place place = choosePlace(random, true);
        const std::size_t room = args.length < 0 ? 64 : static_cast<std::size_t>(args.length);
        args.data = context.arena.address(place, room, random);
        shaped = {"", place, args.data, args.length};
        std::snprintf(text, sizeof text, ", block %s at 0x%llx of %d bytes", placeName(place),
                      static_cast<unsigned long long>(args.data), args.length);
        std::memcpy(record, &args, sizeof args);
        break;
    }
    case FLR_IOC_OPEN_BY_FID: {
        flr_open_by_fid_args args{};
        std::memcpy(&args, record, sizeof args);
        const int descriptors[] = {-1, context.device, context.directoryFd, 0, 1000000, -2};
        if (random.percent(80)) {
            args.fd = random.pick(descriptors);
        }
        fillFid(args.fid, random, context);
        std::snprintf(text, sizeof text, ", descriptor %d", args.fd);
        std::memcpy(record, &args, sizeof args);
        break;
    }
    case FLR_IOC_STAT_FS:
    case FLR_IOC_START_FS:
    case FLR_IOC_DC_ENABLE_ATIME:
    case FLR_IOC_GET_FID:
    case FLR_IOC_ADD_EXCLUSION:
    case FLR_IOC_FLUSH_DC_ATTRS:
        // Each of these records begins with its path.
        fillPath(reinterpret_cast<char*>(record), VIDER_PATH_SIZE, random, context);
        break;
    case FLR_IOC_STOP_FS_EXT: {
        flr_stop_fs_ext_args args{};
        std::memcpy(&args, record, sizeof args);
        fillPath(args.path, sizeof args.path, random, context);
        fillFsId(args.fs_id, random, context);
        std::memcpy(record, &args, sizeof args);
        break;
    }
    case FLR_IOC_INJECT_STUB:
    case FLR_IOC_INJECT_UNSTUB:
    case FLR_IOC_START_DETAIL_STAT:
    case FLR_IOC_STOP_DETAIL_STAT:
    case FLR_IOC_READLINK: {
        // Each of these records begins with fs_id and fid.
        flr_inject_unstub_args args{};
        std::memcpy(&args, record, sizeof args);
        fillFsId(args.fs_id, random, context);
        fillFid(args.fid, random, context);
        std::memcpy(record, &args, sizeof args);
        break;
    }
    case FLR_IOC_INJECT_SNAP: {
        flr_inject_snap_args args{};
        std::memcpy(&args, record, sizeof args);
        fillFsId(args.fs_id, random, context);
        std::memcpy(record, &args, sizeof args);
        break;
    }
    default:
        break;
    }
    shaped.detail = text;
    return shaped;
}

// Whether `size` bytes at `place` can be read; a block past the end of a
// mapping is never within it, by construction.
bool readable(Place place) { return place == Place::Valid || place == Place::ReadOnly; }

struct Tally {
    unsigned calls = 0;
    unsigned succeeded = 0;
    unsigned wrong = 0;
    std::map<int, unsigned> errors;
};

// One call: what is sent, the check of the answer, and what it leaves
// behind (a descriptor from OPEN_BY_FID is closed, an identifier kept).
void oneCall(unsigned index, Random& random, Context& context, Tally& tally)
{
    std::uint32_t number = chooseNumber(random);
    const Known* known = findKnown(number);
    const std::size_t size = _IOC_SIZE(number);
    Place place = choosePlace(random, known != nullptr);
    if (place == Place::ReadOnly && size > context.arena.page) {
        place = Place::PastReadOnlyEnd;
    }
    if (place == Place::Unmapped && !context.arena.holeStillUnmapped()) {
        place = Place::Guard;
    }
    const std::uint64_t address = context.arena.address(place, size, random);
    Shaped shaped;
    if (place == Place::Valid) {
        auto* record = reinterpret_cast<unsigned char*>(static_cast<std::uintptr_t>(address));
        random.fill(record, size);
        if (known != nullptr) {
            shaped = shapeRecord(number, record, random, context);
        }
    }
    const std::string& detail = shaped.detail;
    // The kernel takes the number as 32 bits: the upper half of the long
    // the C library passes must not matter.
    unsigned long request = number;
    if (random.percent(5)) {
        request |= static_cast<unsigned long>(random.next()) << 32;
    }

    Expectation expected;
    const bool answers = (_IOC_DIR(number) & _IOC_READ) != 0;
    if (known == nullptr) {
        expected = {ENOTTY, "not one of the driver's command numbers"};
    } else if (place != Place::Valid && place != Place::ReadOnly) {
        expected = {EFAULT, "the record cannot be reached"};
    } else if (place == Place::ReadOnly && answers) {
        expected = {EFAULT, "the answer cannot be written into the record"};
    }

    std::snprintf(currentCall, sizeof currentCall, "call %u: %s (0x%08x, request 0x%lx), record %s at 0x%llx%s",
                  index, known != nullptr ? known->name : "unknown number", number, request, placeName(place),
                  static_cast<unsigned long long>(address), detail.c_str());
    errno = 0;
    const int result = ::ioctl(context.device, request, reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)));
    const int error = result < 0 ? errno : 0;
    ++tally.calls;
    if (result >= 0) {
        ++tally.succeeded;
    } else {
        ++tally.errors[error];
    }

    const char* wrong = nullptr;
    if (result < -1 || (result == -1 && error <= 0)) {
        wrong = "an impossible result";
    } else if (expected.error != 0 && error != expected.error) {
        wrong = expected.why;
    } else if (expected.error == 0 && (error == ENOTTY || error == EIO)) {
        // A command of the driver, with a record it can reach: never
        // "no such command", and never a lost device.
        wrong = "a command of the driver with a reachable record";
    }
    if (wrong == nullptr && result >= 0 && number == FLR_IOC_GET_NEXT_JOURNAL_ENTRY && place == Place::Valid) {
        // Delivered only into memory that takes it (the part of a buffer
        // before the end of its mapping may), whole, its length the answer.
        const std::uint64_t end = shaped.pointer + static_cast<std::uint64_t>(result);
        const bool overlapsRecord = shaped.pointer < address + size && address < end;
        vider_journal_entry entry{};
        if (shaped.pointee != Place::Valid && shaped.pointee != Place::PastWritableEnd) {
            wrong = "an entry is never delivered into a buffer that cannot take it";
        } else if (static_cast<std::size_t>(result) < sizeof entry) {
            wrong = "an entry is at least its header";
        } else if (!overlapsRecord) {
            std::memcpy(&entry, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(shaped.pointer)), sizeof entry);
            if (entry.length != static_cast<std::uint32_t>(result) || entry.sequence == 0) {
                wrong = "a delivered entry is whole and its length is the answer";
            }
        }
    }
    if (wrong == nullptr && result >= 0 && number == FLR_IOC_INJECT_TWRITE && place == Place::Valid &&
        shaped.length > 0 && !readable(shaped.pointee)) {
        wrong = "a data block that cannot be read is never injected";
    }
    if (result >= 0 && number == FLR_IOC_OPEN_BY_FID) {
        ::close(result);
    }
    if (result >= 0 && number == FLR_IOC_GET_FID) {
        flr_get_fid_args args{};
        std::memcpy(&args, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address)), sizeof args);
        context.lastFid = args.fid;
    }
    if (wrong != nullptr) {
        ++tally.wrong;
        if (tally.wrong <= 10) {
            say("%s: %s: answered %d (%s), expected %s: %s", processName, currentCall, result,
                error != 0 ? errorName(error).c_str() : "no error",
                expected.error != 0 ? errorName(expected.error).c_str() : "any", wrong);
        }
    }
}

// ---------------------------------------------------------------- processes

struct Options {
    std::uint64_t seed = 0;
    unsigned processes = 4;
    unsigned calls = 2500;
    unsigned seconds = 60;
    std::string device = "/dev/vider";
    std::string directory;
};

int runProcess(unsigned index, const Options& options, Context& context)
{
    std::snprintf(processName, sizeof processName, "random_ioctl: process %u", index);
    struct sigaction crash {};
    crash.sa_handler = onCrash;
    sigemptyset(&crash.sa_mask);
    for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
        ::sigaction(signal, &crash, nullptr);
    }
    ::signal(SIGALRM, onAlarm);
    ::alarm(options.seconds);

    Random random(options.seed + 0x1000 * (index + 1));
    if (!context.arena.make(random)) {
        say("%s: cannot map its memory: %s", processName, std::strerror(errno));
        return 2;
    }
    context.device = ::open(options.device.c_str(), O_RDWR | O_CLOEXEC);
    if (context.device < 0) {
        say("%s: cannot open %s: %s", processName, options.device.c_str(), std::strerror(errno));
        return 2;
    }
    Tally tally;
    for (unsigned call = 0; call < options.calls; ++call) {
        oneCall(call, random, context, tally);
    }
    ::alarm(0);
    std::snprintf(currentCall, sizeof currentCall, "its report, after %u calls", options.calls);
    ::close(context.device);

    std::string errors;
    for (const auto& [error, count] : tally.errors) {
        errors += std::string(errors.empty() ? "" : ", ") + errorName(error) + " " + std::to_string(count);
    }
    say("%s: %u calls, %u succeeded, refused: %s; %u answered wrongly", processName, tally.calls, tally.succeeded,
        errors.c_str(), tally.wrong);
    return tally.wrong == 0 ? 0 : 1;
}

// The driver after the storm: it still answers, and its journal reads out
// to the end, every entry whole.
bool driverStillAnswers(const Options& options)
{
    const int device = ::open(options.device.c_str(), O_RDWR | O_CLOEXEC);
    if (device < 0) {
        say("random_ioctl: the device no longer opens: %s", std::strerror(errno));
        return false;
    }
    flr_inject_noop_args noop{};
    bool answers = ::ioctl(device, FLR_IOC_INJECT_NOOP, &noop) == 0;
    if (!answers) {
        say("random_ioctl: INJECT_NOOP after the run failed: %s", std::strerror(errno));
    }
    std::vector<unsigned char> buffer(2 * VIDER_TWRITE_MAX_LENGTH);
    unsigned entries = 0;
    bool drained = false;
    for (unsigned read = 0; answers && read < 1000000; ++read) {
        flr_get_next_journal_entry_args next{};
        next.buffer_size = static_cast<std::int32_t>(buffer.size());
        next.buffer = reinterpret_cast<std::uintptr_t>(buffer.data());
        const int result = ::ioctl(device, FLR_IOC_GET_NEXT_JOURNAL_ENTRY, &next);
        if (result < 0 && errno == EAGAIN) {
            drained = true;
            break;
        }
        vider_journal_entry entry{};
        std::memcpy(&entry, buffer.data(), sizeof entry);
        if (result < 0 || entry.length != static_cast<std::uint32_t>(result)) {
            say("random_ioctl: reading the journal after the run: %s", result < 0 ? std::strerror(errno) : "bad length");
            answers = false;
            break;
        }
        ++entries;
    }
    ::close(device);
    if (answers && drained) {
        say("random_ioctl: the driver still answers; %u journal entries read out after the run", entries);
    }
    return answers && drained;
}

std::vector<pid_t> children;

void onParentAlarm(int)
{
    const char* parts[] = {"random_ioctl: the processes did not end in time"};
    writeLine(parts, 1);
    for (const pid_t child : children) {
        ::kill(child, SIGKILL);
    }
    ::_exit(1);
}

bool parseNumber(const char* text, std::uint64_t& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 0);
    return errno == 0 && end != text && *end == '\0' && text[0] != '-';
}

int usage(const char* problem)
{
    std::fprintf(stderr,
                 "random_ioctl: %s\nusage: random_ioctl [--seed N] [--processes N] [--calls N] [--seconds N] "
                 "[--device PATH] [--directory DIR]\n",
                 problem);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    options.seed = static_cast<std::uint64_t>(::time(nullptr)) ^ (static_cast<std::uint64_t>(::getpid()) << 32);
    const char* temporary = std::getenv("TMPDIR");
    options.directory = temporary != nullptr && temporary[0] != '\0' ? temporary : "/tmp";
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            usage("commands no library sends, from several processes");
            return 0;
        }
        if (i + 1 >= argc) {
            return usage(("missing value after " + option).c_str());
        }
        const char* value = argv[++i];
        std::uint64_t number = 0;
        if (option == "--device") {
            options.device = value;
        } else if (option == "--directory") {
            options.directory = value;
        } else if (!parseNumber(value, number)) {
            return usage(("not a number: " + option + " " + value).c_str());
        } else if (option == "--seed") {
            options.seed = number;
        } else if (option == "--processes" && number >= 1 && number <= 64) {
            options.processes = static_cast<unsigned>(number);
        } else if (option == "--calls" && number >= 1 && number <= 10000000) {
            options.calls = static_cast<unsigned>(number);
        } else if (option == "--seconds" && number >= 1 && number <= 3600) {
            options.seconds = static_cast<unsigned>(number);
        } else {
            return usage(("unknown option or value out of range: " + option + " " + value).c_str());
        }
    }
    say("random_ioctl: seed %llu, %u processes of %u calls, %u s each (again: --seed %llu)",
        static_cast<unsigned long long>(options.seed), options.processes, options.calls, options.seconds,
        static_cast<unsigned long long>(options.seed));

    Context context;
    std::string pattern = options.directory + "/random-ioctl.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        say("random_ioctl: cannot make a directory in %s: %s", options.directory.c_str(), std::strerror(errno));
        return 2;
    }
    context.directory = pattern;
    const std::string file = context.directory + "/file";
    const std::string link = context.directory + "/link";
    const int made = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    context.directoryFd = ::open(context.directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat status {};
    const bool ready = made >= 0 && ::symlink("file", link.c_str()) == 0 && context.directoryFd >= 0 &&
                       ::fstat(context.directoryFd, &status) == 0;
    if (made >= 0) {
        ::close(made);
    }
    context.fsId = status.st_dev;

    int exitStatus = 0;
    if (!ready) {
        say("random_ioctl: cannot prepare %s: %s", context.directory.c_str(), std::strerror(errno));
        exitStatus = 2;
    }
    for (unsigned index = 0; exitStatus == 0 && index < options.processes; ++index) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::_exit(runProcess(index, options, context));
        }
        if (child < 0) {
            say("random_ioctl: fork: %s", std::strerror(errno));
            exitStatus = 2;
            break;
        }
        children.push_back(child);
    }
    // Each process has its own alarm; this one only ends a process that
    // its own could not.
    ::signal(SIGALRM, onParentAlarm);
    ::alarm(options.seconds + 30);
    for (std::size_t index = 0; index < children.size(); ++index) {
        int status = 0;
        while (::waitpid(children[index], &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFSIGNALED(status)) {
            say("random_ioctl: process %zu was killed by signal %d (%s)", index, WTERMSIG(status),
                strsignal(WTERMSIG(status)));
            exitStatus = 1;
        } else if (WEXITSTATUS(status) != 0) {
            exitStatus = exitStatus == 0 ? (WEXITSTATUS(status) == 2 ? 2 : 1) : exitStatus;
        }
    }
    if (exitStatus == 0 && !driverStillAnswers(options)) {
        exitStatus = 1;
    }
    ::alarm(0);

    ::close(context.directoryFd);
    ::unlink(link.c_str());
    ::unlink(file.c_str());
    ::rmdir(context.directory.c_str());
    say("random_ioctl: %s", exitStatus == 0 ? "passed" : "FAILED");
    return exitStatus;
}
