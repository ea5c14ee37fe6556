#ifndef FLR_TESTS_CATCH_OX_H
#define FLR_TESTS_CATCH_OX_H

// Looking at what the library threw, for tests against any device.

#include <gtest/gtest.h>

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

} // namespace flrtest

#endif
