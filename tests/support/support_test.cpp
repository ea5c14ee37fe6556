// SPDX-License-Identifier: LGPL-2.1-or-later
// The support stand-in: what the exception carries, critical events reaching
// an observer with their arguments, and the lock holder releasing its lock.

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

#include <EvEvent.h>
#include <OxException.h>

#include "FlrDriver.h"

namespace {

// The constructor takes the function, message, file, line and code in that order, and it accepts
// both a std::string message and a literal.
TEST(OxException, CarriesEveryFieldAndTheMessageAsWhat)
{
    const std::string message = "FLR_STAT_FS ioctl() failed: Input/output error";
    const OxException fromString("FlrDriver::statFS", message, "FlrDriver", 42, 5);
    const OxException fromLiteral("FlrDriver::getNextJournalEntry", "Not enough memory", "FlrDriver", 7, -1);

    EXPECT_EQ(fromString.function(), "FlrDriver::statFS");
    EXPECT_EQ(fromString.message(), message);
    EXPECT_STREQ(fromString.what(), message.c_str());
    EXPECT_EQ(fromString.file(), "FlrDriver");
    EXPECT_EQ(fromString.line(), 42);
    EXPECT_EQ(fromString.code(), 5);
    EXPECT_EQ(fromLiteral.message(), "Not enough memory");
    EXPECT_EQ(fromLiteral.code(), -1);
}

// The message string is changed after construction and the exception is thrown by copy. Catching
// it through std::exception shows that OxException derives from it and keeps its own copy of the
// text.
TEST(OxException, KeepsItsOwnCopyOfTheMessageAndIsAStdException)
{
    try {
        std::string message = "built at run time";
        OxException error("f", message, "file", 1, 2);
        message.assign("overwritten");
        throw error;
    } catch (const std::exception& caught) {
        EXPECT_STREQ(caught.what(), "built at run time");
        return;
    }
}

// The observer appends every raised event to `raised`. TearDown installs an empty observer, so
// later tests never write into this fixture's destroyed vector.
class CriticalEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        EvEvent::setCriticalObserver([this](const EvEvent::Raised& event) { raised.push_back(event); });
    }
    void TearDown() override { EvEvent::setCriticalObserver({}); }

    std::vector<EvEvent::Raised> raised;
};

TEST_F(CriticalEvents, ObserverSeesIdentifierValuesAndCopiedArguments)
{
    {
        EvEvent event;
        std::string path = "/mnt/data";
        event << path.c_str();
        // The source string changes after it was added, so the expected "/mnt/data" shows that the
        // event stored a copy.
        path.assign("changed after it was added");
        EXPECT_EQ(event.CriticalEvent(0x4C0000A3, 0, 256), 0);
    }
    ASSERT_EQ(raised.size(), 1U);
    // The observer receives the identifier, value and flags in the order they were passed to
    // CriticalEvent.
    EXPECT_EQ(static_cast<unsigned>(raised[0].id), 0x4C0000A3U);
    EXPECT_EQ(raised[0].value, 0);
    EXPECT_EQ(raised[0].flags, 256);
    EXPECT_EQ(raised[0].arguments, std::vector<std::string>{"/mnt/data"});
}

TEST_F(CriticalEvents, NothingIsRaisedUntilCriticalEventIsCalled)
{
    {
        EvEvent event;
        EXPECT_EQ(event.addArgument("x", EvEvent::kStringArgument), 1);
    }
    // Adding an argument and then destroying the event raises nothing.
    EXPECT_TRUE(raised.empty());
}

TEST(OxCriticalSection, OwnsExactlyOneLockObjectForItsLifetime)
{
    // The count is compared against its starting value rather than zero, because other objects may
    // already hold locks.
    const long before = OxCriticalSectionH::liveCount();
    {
        OxCriticalSection holder;
        EXPECT_EQ(OxCriticalSectionH::liveCount(), before + 1);
    }
    EXPECT_EQ(OxCriticalSectionH::liveCount(), before);
}

} // namespace
