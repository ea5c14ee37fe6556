// SPDX-License-Identifier: LGPL-2.1-or-later
// Injecting records into the journal: every record byte for byte at its
// literal offsets, the text fields' cut and terminator, the optional
// out-parameters, and the failures.

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>

#include "JournalTestSupport.h"

namespace {

using flrtest::catchOx;
using flrtest::Thrown;

// The five injection command numbers, each scripted on the device and matched against the records
// it receives.
constexpr unsigned long kNoop = flr::FLR_INJECT_NOOP.number;
constexpr unsigned long kSnap = flr::FLR_INJECT_SNAP.number;
constexpr unsigned long kStub = flr::FLR_INJECT_STUB.number;
constexpr unsigned long kUnstub = flr::FLR_INJECT_UNSTUB.number;
constexpr unsigned long kTwrite = flr::FLR_INJECT_TWRITE.number;

// Every byte of this identifier differs, so a swapped byte order or a shifted copy into offset 0
// shows in the comparison.
constexpr unsigned long long kFsId = 0x1122334455667788ULL;

// A file identifier whose 24 bytes all differ, so a partial or shifted copy
// shows.
fsf_fid sampleFid()
{
    fsf_fid fid{};
    for (std::size_t i = 0; i < sizeof fid.bytes; ++i) {
        // Bytes run from 0xA0 upwards, one per position, all within one byte for the 24 positions.
        fid.bytes[i] = static_cast<unsigned char>(0xA0 + i);
    }
    return fid;
}

// The 24 raw identifier bytes, for comparing with the slice a record carries at offset 8.
flrsim::Bytes fidBytes(const fsf_fid& fid) { return flrsim::Bytes(fid.bytes, fid.bytes + sizeof fid.bytes); }

class JournalInjection : public flrtest::JournalTest {};

TEST_F(JournalInjection, NoopSendsAZeroedRecordAndReturnsOnlyTheWantedValues)
{
    struct Case {
        bool wantFirst;
        bool wantSecond;
    };
    // All four combinations of wanted and unwanted out-parameters; the starting values 1 and 2
    // reveal any write to an unwanted one.
    for (const Case c : {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
        SCOPED_TRACE(std::to_string(c.wantFirst) + "/" + std::to_string(c.wantSecond));
        const std::size_t index = device->receivedCount();
        // The device writes one value at offset 0 and one at offset 8 of the record; the driver
        // copies each back only through a non-null pointer.
        device->expect(kNoop).returns(0).writesValue<std::uint64_t>(0, 0xFEEDFACECAFEBEEFULL)
            .writesValue<std::uint64_t>(8, 0x0123456789ABCDEFULL);
        unsigned long long first = 1;
        unsigned long long second = 2;

        driver->injectNOOP(c.wantFirst ? &first : nullptr, c.wantSecond ? &second : nullptr);

        EXPECT_EQ(first, c.wantFirst ? 0xFEEDFACECAFEBEEFULL : 1U);
        EXPECT_EQ(second, c.wantSecond ? 0x0123456789ABCDEFULL : 2U);
        const flrsim::Bytes sent = device->record(index);
        ASSERT_EQ(sent.size(), 16U);
        // The whole 16-byte record leaves the caller zeroed; only the device's reply fills it.
        EXPECT_TRUE(flrsim::allZero(sent, 0, 16));
    }
}

// A text parameter and what its field must carry.
struct TextCase {
    // Length of the text handed to the injection.
    std::size_t length;
    // Length the record's text field must carry after the cut.
    std::size_t expectedLength;
};

// The SNAP record is 152 bytes: the file system identifier at 0, a 128-byte text field at 8, a
// signed 64-bit value at 136 and the 64-bit result at 144.
TEST_F(JournalInjection, SnapRecordCarriesIdentifierCutTextAndValue)
{
    // 127 bytes fit with their NUL at 135; from 128 on, the text is cut to 127.
    const TextCase cases[] = {{0, 0}, {1, 1}, {126, 126}, {127, 127}, {128, 127}, {129, 127}, {1000, 127}};
    // Trace for 128 bytes: the field holds 127 's' at offsets 8 to 134 and its NUL at 135; 1000
    // bytes gives the same record.
    for (const TextCase c : cases) {
        SCOPED_TRACE(c.length);
        const std::size_t index = device->receivedCount();
        // The device writes the result at offset 144, which the driver copies into result after
        // the call.
        device->expect(kSnap).returns(0).writesValue<std::uint64_t>(144, 0xABCDEF0011223344ULL);
        const std::string text(c.length, 's');
        unsigned long long result = 0;

        driver->injectSNAP(kFsId, text.c_str(), -42L, &result);

        const flrsim::Bytes sent = device->record(index);
        ASSERT_EQ(sent.size(), 152U);
        EXPECT_EQ(flrsim::fieldAt<std::uint64_t>(sent, 0), kFsId);
        EXPECT_EQ(flrsim::textAt(sent, 8, 128), std::string(c.expectedLength, 's'));
        EXPECT_TRUE(flrsim::allZero(sent, 8 + c.expectedLength, 128 - c.expectedLength));
        EXPECT_EQ(sent[135], 0);
        EXPECT_EQ(flrsim::fieldAt<std::int64_t>(sent, 136), -42);
        EXPECT_TRUE(flrsim::allZero(sent, 144, 8)) << "result goes out zeroed";
        EXPECT_EQ(result, 0xABCDEF0011223344ULL);
    }
}

// The long goes out as a signed 64-bit field unchanged, even at LONG_MIN and LONG_MAX.
TEST_F(JournalInjection, SnapSendsExtremeValuesUnchangedAndMayDiscardTheResult)
{
    for (const long value : {LONG_MIN, 0L, LONG_MAX}) {
        SCOPED_TRACE(value);
        const std::size_t index = device->receivedCount();
        // A positive answer, 5, is accepted, and the result the device writes is dropped because
        // the result pointer is null.
        device->expect(kSnap).returns(5).writesValue<std::uint64_t>(144, 9);

        driver->injectSNAP(0, "snap", value, nullptr);

        const flrsim::Bytes sent = device->record(index);
        EXPECT_EQ(flrsim::fieldAt<std::uint64_t>(sent, 0), 0U);
        EXPECT_EQ(flrsim::textAt(sent, 8, 128), "snap");
        EXPECT_EQ(flrsim::fieldAt<std::int64_t>(sent, 136), value);
    }
}

// The STUB record is 288 bytes: identifier at 0, the 24-byte file identifier at 8, and a 256-byte
// text field at 32 whose last byte, 287, is always NUL.
TEST_F(JournalInjection, StubRecordCarriesIdentifiersAndCutText)
{
    // 255 bytes fit with their NUL at 287; from 256 on, the text is cut to 255.
    const TextCase cases[] = {{0, 0}, {10, 10}, {254, 254}, {255, 255}, {256, 255}, {257, 255}, {4096, 255}};
    const fsf_fid fid = sampleFid();
    for (const TextCase c : cases) {
        SCOPED_TRACE(c.length);
        const std::size_t index = device->receivedCount();
        device->expect(kStub).returns(0);
        const std::string text(c.length, 't');

        driver->injectSTUB(kFsId, fid, text.c_str());

        const flrsim::Bytes sent = device->record(index);
        ASSERT_EQ(sent.size(), 288U);
        EXPECT_EQ(flrsim::fieldAt<std::uint64_t>(sent, 0), kFsId);
        EXPECT_EQ(flrsim::sliceAt(sent, 8, 24), fidBytes(fid));
        EXPECT_EQ(flrsim::textAt(sent, 32, 256), std::string(c.expectedLength, 't'));
        EXPECT_TRUE(flrsim::allZero(sent, 32 + c.expectedLength, 256 - c.expectedLength));
        EXPECT_EQ(sent[287], 0);
    }
}

// The UNSTUB record is just the two identifiers: 8 bytes plus 24, 32 in all.
TEST_F(JournalInjection, UnstubRecordCarriesBothIdentifiers)
{
    device->expect(kUnstub).returns(0);
    const fsf_fid fid = sampleFid();

    driver->injectUNSTUB(kFsId, fid);

    const flrsim::Bytes sent = device->record(0);
    ASSERT_EQ(sent.size(), 32U);
    EXPECT_EQ(flrsim::fieldAt<std::uint64_t>(sent, 0), kFsId);
    EXPECT_EQ(flrsim::sliceAt(sent, 8, 24), fidBytes(fid));
}

// The TWRITE record is 56 bytes: identifier, file identifier, a 64-bit value at 32, the 32-bit
// length at 40, a zeroed gap at 44, then the data address at 48.
TEST_F(JournalInjection, TwriteRecordHoldsTheLengthBeforeTheAddress)
{
    static const char kData[64] = "block of written data";
    struct Case {
        const void* data;
        int length;
    };
    // Null data and zero or negative lengths go out unchanged: refusing them
    // is the driver's business.
    const fsf_fid fid = sampleFid();
    for (const Case c : {Case{kData, 64}, Case{nullptr, 0}, Case{kData, -1}, Case{nullptr, INT_MIN}}) {
        SCOPED_TRACE(c.length);
        const std::size_t index = device->receivedCount();
        device->expect(kTwrite).returns(0);

        // With the top and bottom bits of this value set, a cut to 32 bits or a sign change would
        // show in the field at offset 32.
        driver->injectTWRITE(kFsId, fid, 0x8000000000000001ULL, c.data, c.length);

        const flrsim::Bytes sent = device->record(index);
        ASSERT_EQ(sent.size(), 56U);
        EXPECT_EQ(flrsim::fieldAt<std::uint64_t>(sent, 0), kFsId);
        EXPECT_EQ(flrsim::sliceAt(sent, 8, 24), fidBytes(fid));
        EXPECT_EQ(flrsim::fieldAt<std::uint64_t>(sent, 32), 0x8000000000000001ULL);
        EXPECT_EQ(flrsim::fieldAt<std::int32_t>(sent, 40), c.length);
        EXPECT_TRUE(flrsim::allZero(sent, 44, 4)) << "the alignment gap goes out zeroed";
        // The data pointer goes out as its integer address, so null data sends 0.
        EXPECT_EQ(flrsim::fieldAt<std::uint64_t>(sent, 48), reinterpret_cast<std::uintptr_t>(c.data));
    }
}

// A null text pointer is refused with EINVAL before anything is sent, and the result out-parameter
// keeps its 77.
TEST_F(JournalInjection, NullTextIsRefusedAndNothingIsSent)
{
    const fsf_fid fid = sampleFid();
    unsigned long long result = 77;

    const Thrown snap = catchOx([&] { driver->injectSNAP(kFsId, nullptr, 1, &result); });
    const Thrown stub = catchOx([&] { driver->injectSTUB(kFsId, fid, nullptr); });

    EXPECT_EQ(snap.function, "FlrDriver::injectSNAP");
    EXPECT_EQ(snap.message, "FLR_INJECT_SNAP ioctl() not issued: null string argument");
    EXPECT_EQ(snap.code, EINVAL);
    EXPECT_EQ(result, 77U);
    EXPECT_EQ(stub.function, "FlrDriver::injectSTUB");
    EXPECT_EQ(stub.message, "FLR_INJECT_STUB ioctl() not issued: null string argument");
    EXPECT_EQ(stub.code, EINVAL);
    // Neither refused call reached the device.
    EXPECT_EQ(device->receivedCount(), 0U);
}

// One injection's command and what its failure must say.
struct FailureCase {
    // Command scripted to fail.
    unsigned long command;
    // Method name the throw must carry.
    const char* function;
    // Fixed start of the message, to which the system's text for the errno is appended.
    const char* messagePrefix;
    // Errno the device fails with.
    int error;
};

TEST_F(JournalInjection, FailuresThrowTheirOwnMessageAndLeaveOutParametersUntouched)
{
    const fsf_fid fid = sampleFid();
    unsigned long long first = 11;
    unsigned long long second = 22;
    unsigned long long result = 33;
    // The calls and the cases are matched by index, so both arrays must keep the same order.
    const std::function<void()> calls[] = {
        [&] { driver->injectNOOP(&first, &second); },
        [&] { driver->injectSNAP(kFsId, "text", 5, &result); },
        [&] { driver->injectSTUB(kFsId, fid, "text"); },
        [&] { driver->injectUNSTUB(kFsId, fid); },
        [&] { driver->injectTWRITE(kFsId, fid, 1, "d", 1); },
    };
    // EAGAIN and E2BIG, answers to a read, are plain failures of an injection.
    const FailureCase cases[] = {
        {kNoop, "FlrDriver::injectNOOP", "FLR_INJECT_NOOP ioctl() failed: ", EIO},
        {kSnap, "FlrDriver::injectSNAP", "FLR_INJECT_SNAP ioctl() failed: ", EINVAL},
        {kStub, "FlrDriver::injectSTUB", "FLR_INJECT_STUB ioctl() failed: ", ENOENT},
        {kUnstub, "FlrDriver::injectUNSTUB", "FLR_INJECT_UNSTUB ioctl() failed: ", EAGAIN},
        {kTwrite, "FlrDriver::injectTWRITE", "FLR_INJECT_TWRITE ioctl() failed: ", E2BIG},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const FailureCase& c = cases[i];
        SCOPED_TRACE(c.function);
        // One scripted failure per call, consumed by the call made at the same index.
        device->expect(c.command).fails(c.error);

        const Thrown thrown = catchOx(calls[i]);

        EXPECT_EQ(thrown.function, c.function);
        // The message is the command's prefix followed by strerror of the same errno that becomes
        // the code.
        EXPECT_EQ(thrown.message, std::string(c.messagePrefix) + std::strerror(c.error));
        EXPECT_EQ(thrown.file, "FlrDriver");
        EXPECT_EQ(thrown.code, c.error);
    }
    // Checked after all five failures: none of them wrote through an out-parameter.
    EXPECT_EQ(first, 11U);
    EXPECT_EQ(second, 22U);
    EXPECT_EQ(result, 33U);

    // The handle stays usable after all of them.
    device->expect(kUnstub).returns(0);
    EXPECT_NO_THROW(driver->injectUNSTUB(kFsId, fid));
}

} // namespace
