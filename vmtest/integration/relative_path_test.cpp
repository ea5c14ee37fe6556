// SPDX-License-Identifier: LGPL-2.1-or-later
// Relative paths, as a program in a directory passes them: every command
// that takes a path looks it up from the calling process's working
// directory (a child's own after it changed directory), never from the
// driver's, so the same calls name the same files as their absolute forms.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "VmTest.h"

namespace vmtest {
namespace {

class RelativePathTest : public VmTest {
protected:
    void SetUp() override
    {
        VmTest::SetUp();
        ASSERT_EQ(::mkdir(scratch.at("data").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(scratch.at("data/kept").c_str(), 0755), 0);
        file = scratch.writeFile("data/file", "x");
        ASSERT_EQ(::symlink("file", scratch.at("data/link").c_str()), 0);
        char here[PATH_MAX];
        ASSERT_NE(::getcwd(here, sizeof here), nullptr);
        previous = here;
        ASSERT_EQ(::chdir(scratch.path().c_str()), 0);
    }

    void TearDown() override
    {
        EXPECT_EQ(::chdir(previous.c_str()), 0);
        VmTest::TearDown();
    }

    unsigned long long settings(const char* path)
    {
        unsigned long long result = 0;
        driver.flushDCAttribs(path, &result);
        return result;
    }

    std::string file;
    std::string previous;
};

TEST_F(RelativePathTest, IdentifiersMatchTheAbsolutePaths)
{
    struct Case {
        const char* relative;
        std::string absolute;
        bool follow;
    };
    const std::vector<Case> cases = {
        {"data/file", scratch.at("data/file"), false},
        {"./data/../data/file", scratch.at("data/file"), false},
        {"data", scratch.at("data"), false},
        {".", scratch.path(), false},
        {"data/link", scratch.at("data/link"), false},
        {"data/link", scratch.at("data/file"), true},
    };
    for (const Case& c : cases) {
        const fsf_fid relative = driver.getFID(c.relative, c.follow);
        const fsf_fid absolute = driver.getFID(c.absolute.c_str(), false);
        EXPECT_TRUE(sameFid(relative, absolute)) << c.relative << " follow=" << c.follow;
    }
}

TEST_F(RelativePathTest, NamesMissingHereAreRefusedWhereverTheDriverRuns)
{
    // Present at the top of the tree, absent from this directory: looked up
    // from anywhere but here, they would be found.
    for (const char* path : {"etc", "proc", "tmp", "./dev"}) {
        const Thrown thrown = catchOx([&] { driver.getFID(path, false); });
        EXPECT_EQ(thrown.code, ENOENT) << path;
        EXPECT_EQ(thrown.message, commandFailure("FLR_GET_FID", ENOENT)) << path;
    }
}

TEST_F(RelativePathTest, CaptureAndSettingsByRelativePath)
{
    const std::uint64_t fsId = scratch.fsId();
    driver.startFS("data", 4);
    std::vector<JournalEntry> entries = reader.drain(driver);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].kind, VIDER_ENTRY_CAPTURE_START);
    EXPECT_EQ(entries[0].fsId, fsId);
    EXPECT_EQ(entries[0].text, "data"); // the path as the caller gave it
    EXPECT_TRUE(driver.statFS("data"));
    EXPECT_TRUE(driver.statFS("./data/kept/.."));

    const unsigned long long before = settings("data");
    driver.addExclusion("./data/kept", VIDER_EXCLUSION_KIND);
    driver.dcEnableATime("data/kept", true);
    const unsigned long long after = settings("data/file");
    EXPECT_EQ(after >> VIDER_SETTINGS_EXCLUSIONS_SHIFT, (before >> VIDER_SETTINGS_EXCLUSIONS_SHIFT) + 1);
    EXPECT_NE(after & VIDER_SETTINGS_ATIME, 0U);
    driver.dcEnableATime("data", false);

    driver.stopFS("data", 0);
    entries = reader.drain(driver);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().kind, VIDER_ENTRY_CAPTURE_STOP);
    EXPECT_EQ(entries.back().text, "data");
    EXPECT_FALSE(driver.statFS("data"));
}

TEST_F(RelativePathTest, AChildLooksUpFromItsOwnDirectory)
{
    const fsf_fid expected = driver.getFID(file.c_str(), false);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Its own handle and its own working directory; the parent's stays.
        int status = 3;
        try {
            FlrDriver own;
            status = ::chdir("data") != 0 ? 2 : sameFid(own.getFID("file", false), expected) ? 0 : 1;
        } catch (...) {
            status = 4;
        }
        ::_exit(status);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(sameFid(driver.getFID("data/file", false), expected));
}

} // namespace
} // namespace vmtest
