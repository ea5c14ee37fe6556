// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLR_TESTS_CAPTURE_TEST_H
#define FLR_TESTS_CAPTURE_TEST_H

// What the capture tests share: a handle opened on the scripted device, and
// the path-field rule checked on the bytes that reached it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "DeviceTest.h"
#include "FlrDriver.h"
#include "RecordBytes.h"

namespace flrtest {

// A handle on the scripted device, and scripts of repeated commands.
class CaptureTest : public DriverTest {
protected:
    // Scripts `count` successful commands of one kind.
    void expectEach(unsigned long command, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            device->expect(command);
        }
    }
};

inline constexpr std::size_t kPathField = 2048;

// A path of exactly `length` bytes whose characters change with their
// position, so that a shifted or cut copy does not compare equal.
inline std::string pathOfLength(std::size_t length)
{
    std::string path;
    for (std::size_t i = 0; i < length; ++i) {
        path += i % 16 == 0 ? '/' : static_cast<char>('a' + (i * 7) % 26);
    }
    return path;
}

// The path field at offset 0 holds the first 2047 bytes of `path` at most,
// then zero bytes up to and including its last byte.
inline ::testing::AssertionResult holdsPathField(const flrsim::Bytes& record, const std::string& path)
{
    const std::size_t kept = std::min(path.size(), kPathField - 1);
    const std::string arrived = flrsim::textAt(record, 0, kPathField);
    if (arrived != path.substr(0, kept)) {
        return ::testing::AssertionFailure()
               << "path field holds " << arrived.size() << " bytes, expected the first " << kept << " of the path";
    }
    if (!flrsim::allZero(record, kept, kPathField - kept)) {
        return ::testing::AssertionFailure() << "path field is not zero after byte " << kept;
    }
    return ::testing::AssertionSuccess();
}

} // namespace flrtest

#endif
