// SPDX-License-Identifier: LGPL-2.1-or-later
// Drives every method of the handle with arbitrary arguments against a device
// that answers arbitrarily, and checks what must hold whatever happens:
// - out-parameters are written only when the command succeeded, and then
//   hold what the driver wrote;
// - after getNextJournalEntry the caller's pointer owns at least the stated
//   capacity and the entry's bytes are intact;
// - nothing crashes, leaks (AddressSanitizer) or hangs (libFuzzer timeout).

#include <fuzzer/FuzzedDataProvider.h>
#include <malloc.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FlrDriver.h"
#include "FuzzedDevice.h"
#include "SimulatedDevice.h"

namespace {

// Prints the broken invariant and aborts, so libFuzzer records the input as a crash with that
// message.
[[noreturn]] void violated(const char* what)
{
    std::fprintf(stderr, "invariant violated: %s\n", what);
    std::abort();
}

void check(bool holds, const char* what)
{
    if (!holds) {
        violated(what);
    }
}

// Reads a T at a byte offset of a record snapshot through memcpy, so unaligned offsets are fine;
// offset plus sizeof(T) must lie within the record, which is not checked here.
template <typename T>
T fieldOf(const std::vector<std::uint8_t>& record, std::size_t offset)
{
    T value;
    std::memcpy(&value, record.data() + offset, sizeof value);
    return value;
}

// A string argument: usually text of any length (the fields are 128, 256 and
// 2048 bytes), sometimes null.
struct TextArgument {
    // The text is consumed even when null is set, so the rest of the input is read the same way
    // whichever pointer the driver gets.
    bool null;
    std::string text;
    const char* get() const { return null ? nullptr : text.c_str(); }
};

TextArgument consumeText(FuzzedDataProvider& input)
{
    // A byte below 16 gives null, about one call in sixteen; lengths up to 3000 exceed even the
    // 2048-byte field.
    const bool null = input.ConsumeIntegral<std::uint8_t>() < 16;
    const std::size_t length = input.ConsumeIntegralInRange<std::size_t>(0, 3000);
    std::string text(length, 'a');
    for (char& c : text) {
        // Characters are 1 to 255, never NUL, so c_str() is exactly as long as text.
        c = static_cast<char>(input.ConsumeIntegralInRange<int>(1, 255));
    }
    return TextArgument{null, std::move(text)};
}

fsf_fid consumeFid(FuzzedDataProvider& input)
{
    fsf_fid fid{};
    for (unsigned char& byte : fid.bytes) {
        byte = input.ConsumeIntegral<unsigned char>();
    }
    return fid;
}

// Out-parameters start at this value, so any write the checks don't expect shows up as a mismatch.
constexpr unsigned long long kSentinel = 0x5A5A5A5A5A5A5A5AULL;

// Keeps the journal buffer and its capacity across steps, as a real caller would, so later reads
// grow or reuse what earlier ones allocated.
class Session {
public:
    Session(FuzzedDataProvider& input, FuzzedDevice& device, FlrDriver& driver)
        : input_(input), device_(device), driver_(driver)
    {
    }

    // journal_ was allocated by getNextJournalEntry with malloc, so free() is the matching
    // release.
    ~Session() { std::free(journal_); }

    // Only OxException is caught; anything else escapes and fails the run. verify_ is set before
    // the driver is called, so it still runs when the call throws, and it is cleared so it never
    // applies to the next call.
    void step()
    {
        bool threw = false;
        try {
            callOne();
        } catch (const OxException&) {
            threw = true;
        }
        if (verify_) {
            verify_(threw);
            verify_ = nullptr;
        }
    }

private:
    void callOne();
    void readJournal();

    FuzzedDataProvider& input_;
    FuzzedDevice& device_;
    FlrDriver& driver_;
    void* journal_ = nullptr;
    int capacity_ = 0;
    // Set by a call whose outputs must be checked against the device.
    std::function<void(bool threw)> verify_;
};

void Session::readJournal()
{
    // One time in 32 (a byte below 8), and only once a buffer exists, the capacity is replaced by
    // a value from 0 down to -16; it is restored afterwards so later reads use the real capacity.
    if (journal_ != nullptr && input_.ConsumeIntegral<std::uint8_t>() < 8) {
        // A caller that passes a block with a nonsensical capacity is refused.
        const int saved = capacity_;
        capacity_ = -input_.ConsumeIntegralInRange<int>(0, 16);
        // The command count proves the refusal happens before any ioctl reaches the device.
        const std::size_t before = device_.commandCount();
        try {
            driver_.getNextJournalEntry(journal_, capacity_);
            violated("a non-positive capacity was accepted");
        } catch (const OxException& error) {
            check(error.code() == EINVAL, "a non-positive capacity is refused with EINVAL");
        }
        check(device_.commandCount() == before, "a refused journal read sends nothing");
        capacity_ = saved;
        return;
    }
    bool got = false;
    // Any refusal is acceptable here; got stays false, and the ownership checks below still run.
    try {
        got = driver_.getNextJournalEntry(journal_, capacity_);
    } catch (const OxException&) {
    }
    if (journal_ != nullptr) {
        check(capacity_ > 0, "an allocated journal buffer has a positive capacity");
        // malloc_usable_size is valid only because the driver allocates with malloc; the block may
        // be larger than the stated capacity, never smaller.
        check(malloc_usable_size(journal_) >= static_cast<std::size_t>(capacity_),
              "the journal buffer owns at least its stated capacity");
    }
    if (got) {
        // The device's lastEntry is the entry it delivered, so its bytes must match the start of
        // the caller's buffer.
        const std::vector<std::uint8_t>& entry = device_.lastEntry();
        check(entry.size() <= static_cast<std::size_t>(capacity_), "the entry fits the stated capacity");
        check(entry.empty() || std::memcmp(journal_, entry.data(), entry.size()) == 0,
              "the entry's bytes are intact in the caller's buffer");
    }
    // One time in 32 the buffer is dropped, so the next read starts again from a null pointer and
    // zero capacity.
    if (input_.ConsumeIntegral<std::uint8_t>() < 8) {
        std::free(journal_); // the caller releases it and starts afresh
        journal_ = nullptr;
    }
}

void Session::callOne()
{
    // Picks one of 21 actions; 20 falls to default, which is addExclusion.
    switch (input_.ConsumeIntegralInRange<int>(0, 20)) {
    case 0: {
        const TextArgument path = consumeText(input_);
        driver_.startFS(path.get(), input_.ConsumeIntegral<int>());
        break;
    }
    case 1: {
        const TextArgument path = consumeText(input_);
        driver_.stopFS(path.get(), input_.ConsumeIntegral<int>());
        break;
    }
    case 2:
        driver_.stopFS(input_.ConsumeIntegral<unsigned long>(), input_.ConsumeIntegral<int>());
        break;
    case 3:
        driver_.resetSeqNum();
        break;
    case 4:
        readJournal();
        break;
    case 5: {
        // Outputs are held by shared_ptr, so the verify lambda can read them after the switch
        // ends; the want flags choose whether each pointer is passed or null.
        auto value0 = std::make_shared<unsigned long long>(kSentinel);
        auto value1 = std::make_shared<unsigned long long>(kSentinel);
        const bool want0 = input_.ConsumeBool();
        const bool want1 = input_.ConsumeBool();
        verify_ = [this, value0, value1, want0, want1](bool threw) {
            // A value must have been written only when the call returned, the device reported
            // success and that pointer was passed; its expected value is the 64-bit field at
            // offset 0 or 8 of the record.
            const bool wrote = !threw && device_.lastSucceeded();
            check(*value0 == (wrote && want0 ? fieldOf<std::uint64_t>(device_.lastRecord(), 0) : kSentinel),
                  "injectNOOP first out-parameter");
            check(*value1 == (wrote && want1 ? fieldOf<std::uint64_t>(device_.lastRecord(), 8) : kSentinel),
                  "injectNOOP second out-parameter");
        };
        driver_.injectNOOP(want0 ? value0.get() : nullptr, want1 ? value1.get() : nullptr);
        break;
    }
    case 6: {
        const TextArgument text = consumeText(input_);
        auto result = std::make_shared<unsigned long long>(kSentinel);
        verify_ = [this, result](bool threw) {
            // On success the result must equal the 64-bit field at offset 144 of the record the
            // device left.
            check(*result == (threw ? kSentinel : fieldOf<std::uint64_t>(device_.lastRecord(), 144)),
                  "injectSNAP out-parameter");
        };
        driver_.injectSNAP(input_.ConsumeIntegral<unsigned long long>(), text.get(), input_.ConsumeIntegral<long>(),
                           result.get());
        break;
    }
    case 7: {
        // Distinct starting values show whether getLastError touched its outputs at all when it
        // threw.
        auto code = std::make_shared<int>(-12345);
        auto text = std::make_shared<std::string>("untouched");
        auto flagValue = std::make_shared<bool>(false);
        verify_ = [this, code, text, flagValue](bool threw) {
            if (threw) {
                check(*code == -12345 && *text == "untouched", "getLastError outputs untouched on failure");
                return;
            }
            const std::vector<std::uint8_t>& record = device_.lastRecord();
            check(*code == fieldOf<std::int32_t>(record, 4), "getLastError code");
            // The flag is the 32-bit field at offset 0, and any nonzero value means true; the code
            // is the field at offset 4.
            check(*flagValue == (fieldOf<std::int32_t>(record, 0) != 0), "getLastError flag");
            const char* begin = reinterpret_cast<const char*>(record.data() + 8);
            // The text starts at offset 8 and ends at the first NUL; if none occurs in 512 bytes,
            // it is exactly those 512 bytes.
            check(*text == std::string(begin, strnlen(begin, 512)), "getLastError text stops at NUL or 512");
        };
        driver_.getLastError(code.get(), text.get(), flagValue.get());
        break;
    }
    case 8: {
        const TextArgument text = consumeText(input_);
        driver_.injectSTUB(input_.ConsumeIntegral<unsigned long long>(), consumeFid(input_), text.get());
        break;
    }
    case 9:
        driver_.injectUNSTUB(input_.ConsumeIntegral<unsigned long long>(), consumeFid(input_));
        break;
    case 10: {
        const std::string data = input_.ConsumeRandomLengthString(64);
        driver_.injectTWRITE(input_.ConsumeIntegral<unsigned long long>(), consumeFid(input_),
                             input_.ConsumeIntegral<unsigned long long>(), data.data(), input_.ConsumeIntegral<int>());
        break;
    }
    case 11: {
        const TextArgument path = consumeText(input_);
        const bool state = driver_.statFS(path.get());
        // This check runs only when statFS returned, since a throw leaves callOne before it; the
        // state is the 32-bit field at offset 2056.
        check(state == (fieldOf<std::int32_t>(device_.lastRecord(), 2056) != 0), "statFS reads state");
        break;
    }
    case 12: {
        const bool state = driver_.statFS(input_.ConsumeIntegral<unsigned long long>());
        check(state == (fieldOf<std::int32_t>(device_.lastRecord(), 2056) != 0), "statFS by identifier");
        break;
    }
    case 13: {
        const TextArgument path = consumeText(input_);
        driver_.dcEnableATime(path.get(), input_.ConsumeBool());
        break;
    }
    case 14: {
        const TextArgument path = consumeText(input_);
        const fsf_fid fid = driver_.getFID(path.get(), input_.ConsumeBool());
        // All 24 identifier bytes must match the record at offset 2056.
        check(std::memcmp(fid.bytes, device_.lastRecord().data() + 2056, sizeof fid.bytes) == 0,
              "getFID returns the identifier the driver wrote");
        break;
    }
    case 15: {
        auto st = std::make_shared<struct stat>();
        const bool withStat = input_.ConsumeBool();
        // The descriptor is 0 half the time, otherwise anything from -2 to 2^20, so invalid
        // descriptors exercise the fstat refusal before the driver is asked.
        const int fd = input_.ConsumeBool() ? 0 : input_.ConsumeIntegralInRange<int>(-2, 1 << 20);
        const int result = driver_.openByFID(fd, consumeFid(input_), withStat ? st.get() : nullptr);
        check(result == 0 || result == -1 || result == -2, "openByFID result is 0, -1 or -2");
        // Any result other than -1 must follow the mode at offset 40: for example, S_IFREG or
        // S_IFDIR gives 0, and S_IFLNK gives -2.
        if (result != -1) {
            const std::int32_t mode = fieldOf<std::int32_t>(device_.lastRecord(), 40);
            const bool plain = (mode & S_IFMT) == S_IFREG || (mode & S_IFMT) == S_IFDIR;
            check(result == (plain ? 0 : -2), "openByFID result follows mode");
            if (withStat) {
                check(st->st_mode == static_cast<mode_t>(mode), "openByFID copies mode");
                // Mode and inode come from the record, at offsets 40 and 32, only when a stat
                // buffer was passed.
                check(st->st_ino == fieldOf<std::uint64_t>(device_.lastRecord(), 32), "openByFID copies ino");
            }
        }
        break;
    }
    case 16: {
        const std::string target = driver_.readLink(input_.ConsumeIntegral<unsigned long long>(), consumeFid(input_));
        check(target.size() <= 2048, "readLink never reads past the target field");
        break;
    }
    case 17:
        driver_.startDetailStat(input_.ConsumeIntegral<unsigned long long>(), consumeFid(input_));
        break;
    case 18: {
        auto value64 = std::make_shared<unsigned long long>(kSentinel);
        auto value32 = std::make_shared<int>(-777);
        verify_ = [this, value64, value32](bool threw) {
            // On success the 64-bit field at offset 32 and the 32-bit field at offset 40 must be
            // copied out; on a throw both outputs keep their starting values.
            check(*value64 == (threw ? kSentinel : fieldOf<std::uint64_t>(device_.lastRecord(), 32)),
                  "stopDetailStat value64");
            check(*value32 == (threw ? -777 : fieldOf<std::int32_t>(device_.lastRecord(), 40)),
                  "stopDetailStat value32");
        };
        driver_.stopDetailStat(input_.ConsumeIntegral<unsigned long long>(), consumeFid(input_), value64.get(),
                               value32.get());
        break;
    }
    case 19: {
        const TextArgument path = consumeText(input_);
        auto result = std::make_shared<unsigned long long>(kSentinel);
        verify_ = [this, result](bool threw) {
            // On success the result is the 64-bit field at offset 2048 of the record.
            check(*result == (threw ? kSentinel : fieldOf<std::uint64_t>(device_.lastRecord(), 2048)),
                  "flushDCAttribs out-parameter");
        };
        driver_.flushDCAttribs(path.get(), result.get());
        break;
    }
    default: {
        const TextArgument path = consumeText(input_);
        driver_.addExclusion(path.get(), input_.ConsumeIntegral<unsigned int>());
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    // The device is installed before FlrDriver is constructed, so opening the device node reaches
    // FuzzedDevice; the device keeps a reference to input, which outlives it.
    auto device = std::make_shared<FuzzedDevice>(input);
    flrsim::DeviceNode::install(device);
    {
        // Session is declared after driver and so is destroyed first, freeing the journal buffer
        // while the handle still exists.
        FlrDriver driver;
        Session session(input, *device, driver);
        // At most 64 calls per input keep each run short; the loop also stops once the input is
        // used up.
        for (int calls = 0; calls < 64 && input.remaining_bytes() > 0; ++calls) {
            session.step();
        }
    }
    flrsim::DeviceNode::reset();
    // The driver's destructor has already run, so a descriptor still open means the handle did not
    // close its own.
    check(flrsim::DeviceNode::openDescriptorCount() == 0, "the handle closed its descriptor");
    return 0;
}
