// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_TESTS_MODEL_FIXTURE_H
#define VIDERSIM_TESTS_MODEL_FIXTURE_H

// The driver model installed behind the simulated node for one test, a
// library handle on it, a fake capture source and a temporary directory.
// Entries are read through the library, as callers read them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CatchOx.h"
#include "FakeCapture.h"
#include "FileIdentity.h"
#include "FlrDriver.h"
#include "ModelDevice.h"
#include "SimulatedDevice.h"
#include "vider_protocol.h"

namespace vidersim::test {

// One journal entry as the library delivered it. The header comes first, then text_length bytes of
// text, then data_length bytes of data. bytes keeps all header.length bytes, so a test can compare
// an entry whole or hand it back to the model unchanged.
struct Entry {
    vider_journal_entry header{};
    std::string text;
    std::vector<unsigned char> data;
    std::vector<unsigned char> bytes; // the whole entry as delivered
};

// Both conversions copy sizeof(vider_fid) raw bytes, so they hold only while the library's and the
// protocol's identifier types keep the same size and layout. The target starts zeroed.
inline vider_fid toVider(const fsf_fid& fid)
{
    vider_fid converted{};
    std::memcpy(&converted, &fid, sizeof(converted));
    return converted;
}

inline fsf_fid toLibrary(const vider_fid& fid)
{
    fsf_fid converted{};
    std::memcpy(&converted, &fid, sizeof(converted));
    return converted;
}

class ModelTest : public ::testing::Test {
protected:
    // Tests that need a smaller journal override this.
    virtual ModelOptions options() const { return ModelOptions{}; }

    // The directory comes first because its st_dev becomes fsId. Changes the tests fake then carry
    // the file system the directory really lives on. The model is installed on the node before the
    // driver is made.
    void SetUp() override
    {
        const char* base = std::getenv("TMPDIR");
        // An unset or empty TMPDIR falls back to /tmp. mkdtemp rewrites the six X's in place, so
        // it needs a writable, NUL-terminated copy rather than the string's own storage.
        std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/vidersim-model-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        ASSERT_NE(::mkdtemp(name.data()), nullptr) << std::strerror(errno);
        // Resolving symlinks, for example a TMPDIR that is a link, makes the paths the tests build
        // match the paths the model journals and compares.
        directory = std::filesystem::canonical(name.data()).string();
        struct stat status {};
        ASSERT_EQ(::stat(directory.c_str(), &status), 0);
        fsId = status.st_dev;

        // The test keeps capture, and the FakeCapture the model owns holds the other reference to
        // the same log.
        device = std::make_shared<ModelDevice>(std::make_unique<FakeCapture>(capture), options());
        flrsim::DeviceNode::install(device);
        driver = std::make_unique<FlrDriver>();
    }

    // The library handle and the raw descriptor are closed before the node is reset. free on a
    // still-null buffer does nothing, so tests that read no entry need no special case.
    void TearDown() override
    {
        driver.reset();
        if (rawFd >= 0) {
            ::close(rawFd);
        }
        flrsim::DeviceNode::reset();
        std::free(buffer);
        // directory stays empty if SetUp stopped before mkdtemp. The error_code overload keeps
        // remove_all from throwing during teardown.
        if (!directory.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(directory, ignored);
        }
    }

    // A path in the temporary directory.
    std::string path(const std::string& name) const { return directory + "/" + name; }

    // An ASSERT here returns only from this helper, not from the calling test.
    void writeFile(const std::string& name, const std::string& content) const
    {
        const int fd = ::open(path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        ::close(fd);
    }

    // The next entry through the library, none when nothing is pending.
    std::optional<Entry> next()
    {
        // buffer and capacity live in the fixture and are handed to the library on every call.
        if (!driver->getNextJournalEntry(buffer, capacity)) {
            return std::nullopt;
        }
        Entry entry;
        // Copying with memcpy instead of casting avoids depending on the buffer's alignment. The
        // text starts right after the header, and the data right after the text: with text "made",
        // data begins 4 bytes past the header.
        std::memcpy(&entry.header, buffer, sizeof(entry.header));
        const auto* bytes = static_cast<const unsigned char*>(buffer);
        entry.bytes.assign(bytes, bytes + entry.header.length);
        entry.text.assign(reinterpret_cast<const char*>(bytes) + sizeof(entry.header), entry.header.text_length);
        entry.data.assign(bytes + sizeof(entry.header) + entry.header.text_length,
                          bytes + sizeof(entry.header) + entry.header.text_length + entry.header.data_length);
        return entry;
    }

    // Every pending entry (at most `limit`).
    std::vector<Entry> drain(std::size_t limit = 1000)
    {
        std::vector<Entry> entries;
        // The limit keeps a model that never runs dry from hanging the test.
        while (entries.size() < limit) {
            std::optional<Entry> entry = next();
            if (!entry) {
                break;
            }
            entries.push_back(std::move(*entry));
        }
        return entries;
    }

    // One ioctl on a descriptor of our own, bypassing the library's checks:
    // 0 or the errno.
    int rawIoctl(unsigned long request, void* record)
    {
        // The descriptor is opened once and reused until TearDown closes it. If open fails, rawFd
        // stays -1 and the ioctl reports EBADF.
        if (rawFd < 0) {
            rawFd = ::open(flrsim::DeviceNode::kPath, O_RDWR | O_CLOEXEC);
        }
        return ::ioctl(rawFd, request, record) < 0 ? errno : 0;
    }

    // What the library reports as its last error: errno, message and whether one is set.
    struct LastError {
        int code = 0;
        std::string text;
        bool flag = false;
    };
    LastError lastError()
    {
        LastError last;
        driver->getLastError(&last.code, &last.text, &last.flag);
        return last;
    }

    // Built with the fixture, before SetUp, so the log already exists when the model receives its
    // source.
    std::shared_ptr<FakeCaptureLog> capture = std::make_shared<FakeCaptureLog>();
    std::shared_ptr<ModelDevice> device;
    std::unique_ptr<FlrDriver> driver;
    std::string directory;
    std::uint64_t fsId = 0;
    void* buffer = nullptr;
    int capacity = 0;
    int rawFd = -1;
};

} // namespace vidersim::test

#endif
