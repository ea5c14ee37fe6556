// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLR_TESTS_CATCH_OX_H
#define FLR_TESTS_CATCH_OX_H

// Looking at what the library threw, for tests against any device.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <OxException.h>

namespace flrtest {

// What an OxException carried.
struct Thrown {
    bool thrown = false;
    std::string function;
    std::string message;
    std::string file;
    int code = 0;
};

// Runs `action` and returns what the OxException it threw carried; a test
// fails if none was thrown.
template <typename Action>
Thrown catchOx(Action&& action)
{
    try {
        action();
    } catch (const OxException& error) {
        return Thrown{true, error.function(), error.message(), error.file(), error.code()};
    }
    ADD_FAILURE() << "no OxException was thrown";
    return Thrown{};
}

// The exception of a refused command, as every method throws it: its
// function-name literal, "<COMMAND> ioctl() failed: " and the system's text,
// the handle's source file name, and errno as code.
inline ::testing::AssertionResult isCommandFailure(const Thrown& thrown, const std::string& function,
                                                   const std::string& command, int error)
{
    const std::string message = command + " ioctl() failed: " + std::strerror(error);
    if (thrown.function != function || thrown.message != message || thrown.file != "FlrDriver" ||
        thrown.code != error) {
        return ::testing::AssertionFailure()
               << "thrown (" << thrown.function << ", \"" << thrown.message << "\", " << thrown.file << ", "
               << thrown.code << "), expected (" << function << ", \"" << message << "\", FlrDriver, " << error
               << ")";
    }
    return ::testing::AssertionSuccess();
}

} // namespace flrtest

#endif
