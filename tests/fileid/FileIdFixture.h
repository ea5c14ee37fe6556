// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLR_TESTS_FILEID_FIXTURE_H
#define FLR_TESTS_FILEID_FIXTURE_H

// Identifiers that are easy to recognise
// byte for byte, and errno cases that name themselves in test names.

#include <cstdint>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "DeviceTest.h"
#include "FlrDriver.h"
#include "RecordBytes.h"

namespace flrtest {

// An identifier whose 24 bytes all differ from one another and from zero, so
// that a byte moved, dropped or zeroed anywhere shows. `first` is 1 to 90, so
// that no byte wraps round to zero.
inline fsf_fid fidPattern(std::uint8_t first)
{
    fsf_fid fid{};
    for (std::size_t i = 0; i < sizeof fid.bytes; ++i) {
        fid.bytes[i] = static_cast<std::uint8_t>(first + 7 * i);
    }
    return fid;
}

inline flrsim::Bytes bytesOfFid(const fsf_fid& fid) { return flrsim::Bytes(fid.bytes, fid.bytes + sizeof fid.bytes); }

// An errno value and its symbolic name, for tables of failures.
struct ErrnoCase {
    const char* name;
    int error;
};

// Test names and failure output show the name, not the object's bytes.
inline void PrintTo(const ErrnoCase& errnoCase, std::ostream* out) { *out << errnoCase.name; }

inline std::string errnoCaseName(const ::testing::TestParamInfo<ErrnoCase>& info) { return info.param.name; }

} // namespace flrtest

#endif
