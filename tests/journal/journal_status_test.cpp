// SPDX-License-Identifier: LGPL-2.1-or-later
// Resetting the journal's sequence numbers and reading the driver's last
// error: the records sent, the optional out-parameters, and the failures.

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "JournalTestSupport.h"

namespace {

using flrtest::catchOx;
using flrtest::Thrown;

// Command numbers scripted for the two status commands.
constexpr unsigned long kReset = flr::FLR_RESET_SEQNUM.number;
constexpr unsigned long kLastError = flr::FLR_GET_LAST_ERROR.number;

class JournalStatus : public flrtest::JournalTest {};

// The reset record is 4 zeroed bytes, and any non-negative answer, here 0 and then 3, counts as
// success.
TEST_F(JournalStatus, ResetSendsAZeroedRecordAndTakesAnyNonNegativeResult)
{
    device->expect(kReset).returns(0);
    device->expect(kReset).returns(3);

    driver->resetSeqNum();
    driver->resetSeqNum();

    ASSERT_EQ(device->receivedCount(), 2U);
    for (std::size_t i = 0; i < 2; ++i) {
        const flrsim::Bytes sent = device->record(i);
        ASSERT_EQ(sent.size(), 4U);
        EXPECT_TRUE(flrsim::allZero(sent, 0, 4));
    }
}

// A failed reset throws, yet the next reset on the same handle goes through: two records reach the
// device.
TEST_F(JournalStatus, ResetFailureThrowsAndTheHandleStaysUsable)
{
    device->expect(kReset).fails(EIO);
    device->expect(kReset).returns(0);

    const Thrown thrown = catchOx([&] { driver->resetSeqNum(); });

    EXPECT_TRUE(flrtest::isCommandFailure(thrown, "FlrDriver::resetSeqNum", "FLR_RESET_SEQNUM", EIO));

    EXPECT_NO_THROW(driver->resetSeqNum());
    EXPECT_EQ(device->receivedCount(), 2U);
}

// What the driver writes into the last-error record, and what the caller
// must get from it.
struct LastErrorCase {
    // Label shown in the trace.
    const char* situation;
    // Flag value the device writes at offset 0; any nonzero value, even -1 or INT_MIN, must read
    // as true.
    std::int32_t flag;
    // Code the device writes at offset 4, passed back unchanged.
    std::int32_t code;
    flrsim::Bytes text; // written at offset 8, at most 512 bytes
    // Flag the caller must see.
    bool expectedFlag;
    // Text the caller must see: the field up to its first NUL, or all 512 bytes if there is none.
    std::string expectedText;
};

flrsim::Bytes textBytes(const std::string& text) { return flrsim::Bytes(text.begin(), text.end()); }

std::vector<LastErrorCase> lastErrorCases()
{
    // Built with an explicit length of 15 so the embedded NUL and the stale tail after it reach
    // the record.
    flrsim::Bytes cutAtNul = textBytes(std::string("disk\0stale tail", 15));
    // Fills all 512 bytes without a NUL, so the text read is bounded by the field's size alone.
    flrsim::Bytes fullField(512, 'x');
    flrsim::Bytes longest = textBytes(std::string(511, 'y') + '\0');
    return {
        {"nothing recorded", 0, 0, {}, false, ""},
        {"flag one", 1, EIO, textBytes("I/O error on capture"), true, "I/O error on capture"},
        {"flag minus one", -1, -22, textBytes("negative"), true, "negative"},
        {"flag lowest int", INT_MIN, INT_MAX, textBytes("z"), true, "z"},
        {"text ends at first NUL", 7, 1, cutAtNul, true, "disk"},
        {"511 bytes then NUL", 1, 2, longest, true, std::string(511, 'y')},
        {"field without NUL", 1, 3, fullField, true, std::string(512, 'x')},
    };
}

TEST_F(JournalStatus, LastErrorReportsFlagCodeAndTextFromTheRecord)
{
    for (const LastErrorCase& c : lastErrorCases()) {
        SCOPED_TRACE(c.situation);
        device->expect(kLastError).returns(0).writesValue<std::int32_t>(0, c.flag).writesValue<std::int32_t>(4, c.code)
            .writes(8, c.text);
        // Starting values that differ from every expected result, so a missing write shows; the
        // flag starts as the opposite of what is expected.
        int code = 12345;
        std::string text = "previous content";
        bool flag = !c.expectedFlag;

        driver->getLastError(&code, &text, &flag);

        EXPECT_EQ(code, c.code);
        EXPECT_EQ(text, c.expectedText);
        EXPECT_EQ(flag, c.expectedFlag);
    }
}

// The last-error record is 520 bytes: a 4-byte flag, a 4-byte code and the 512-byte text field,
// all sent zeroed.
TEST_F(JournalStatus, LastErrorSendsA520ByteZeroedRecord)
{
    device->expect(kLastError).returns(1);
    int code = -1;

    driver->getLastError(&code, nullptr, nullptr);

    const flrsim::Bytes sent = device->record(0);
    ASSERT_EQ(sent.size(), 520U);
    EXPECT_TRUE(flrsim::allZero(sent, 0, 520));
    // The device wrote nothing into the zeroed record, so the code read back is 0, and the answer
    // 1 still counts as success.
    EXPECT_EQ(code, 0);
}

TEST_F(JournalStatus, LastErrorWritesOnlyTheOutParametersGiven)
{
    // Every combination of given (bit set) and null out-parameters; the
    // command goes out each time, the fixture sees all eight issued.
    for (unsigned given = 0; given < 8; ++given) {
        SCOPED_TRACE(given);
        device->expect(kLastError).returns(0).writesValue<std::int32_t>(0, -1).writesValue<std::int32_t>(4, 42)
            .writes(8, textBytes("driver text"));
        int code = 0;
        std::string text;
        bool flag = false;

        // Bit 0 gives the code pointer, bit 1 the text and bit 2 the flag.
        driver->getLastError((given & 1U) != 0 ? &code : nullptr, (given & 2U) != 0 ? &text : nullptr,
                             (given & 4U) != 0 ? &flag : nullptr);

        EXPECT_EQ(code, (given & 1U) != 0 ? 42 : 0);
        EXPECT_EQ(text, (given & 2U) != 0 ? "driver text" : "");
        EXPECT_EQ(flag, (given & 4U) != 0);
    }
    // The command is sent even when no out-parameter is wanted, so all eight rounds reach the
    // device.
    EXPECT_EQ(device->receivedCount(), 8U);
}

TEST_F(JournalStatus, LastErrorFailureThrowsAndLeavesOutParametersUntouched)
{
    // ENODEV serves the first call; EIO is left for the call with every out-parameter null.
    device->expect(kLastError).fails(ENODEV);
    device->expect(kLastError).fails(EIO);
    int code = 7;
    std::string text = "kept";
    bool flag = true;

    const Thrown thrown = catchOx([&] { driver->getLastError(&code, &text, &flag); });

    EXPECT_EQ(thrown.function, "FlrDriver::getLastError");
    EXPECT_EQ(thrown.message, std::string("FLR_GET_LAST_ERROR ioctl() failed: ") + std::strerror(ENODEV));
    EXPECT_EQ(thrown.code, ENODEV);
    EXPECT_EQ(code, 7);
    EXPECT_EQ(text, "kept");
    EXPECT_TRUE(flag);

    // With nothing wanted, a failure still throws.
    EXPECT_EQ(catchOx([&] { driver->getLastError(nullptr, nullptr, nullptr); }).code, EIO);
}

} // namespace
