// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLR_VMTEST_VM_TEST_H
#define FLR_VMTEST_VM_TEST_H

// Shared pieces of the integration tests that run inside the virtual
// machine against the vider module: a fixture holding one library handle
// and a scratch directory on tmpfs, and helpers to look at what the library
// threw.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <FlrDriver.h>

#include "CatchOx.h"
#include "JournalReader.h"
#include "vider_protocol.h"

namespace vmtest {

static_assert(sizeof(fsf_fid) == sizeof(vider_fid), "the library and the module agree on the identifier's size");

inline vider_fid asViderFid(const fsf_fid& fid)
{
    vider_fid result{};
    std::memcpy(&result, &fid, sizeof(result));
    return result;
}

inline fsf_fid asFsfFid(const vider_fid& fid)
{
    fsf_fid result{};
    std::memcpy(&result, &fid, sizeof(result));
    return result;
}

inline bool sameFid(const fsf_fid& a, const fsf_fid& b)
{
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// The library's message for a refused command.
std::string commandFailure(const char* command, int error);

using flrtest::catchOx;
using flrtest::Thrown;

// A fresh directory on the machine's tmpfs, removed with its contents.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& path() const { return path_; }
    std::string at(const std::string& name) const { return path_ + "/" + name; }
    // Creates a regular file with `content`.
    std::string writeFile(const std::string& name, const std::string& content) const;
    // The st_dev of the directory: the module's identifier of its file system.
    std::uint64_t fsId() const;

private:
    std::string path_;
};

// Each test starts with an empty journal: entries that an earlier test left
// are read away first.
class VmTest : public ::testing::Test {
protected:
    void SetUp() override { reader.drain(driver); }

    FlrDriver driver;
    JournalReader reader;
    ScratchDirectory scratch;
};

} // namespace vmtest

#endif
