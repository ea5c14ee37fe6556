// SPDX-License-Identifier: LGPL-2.1-or-later
// The errno the model answers for each way a command can be refused, and the
// last error it leaves: the same choices as the kernel test module.

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <sstream>

#include "CommandNames.h"
#include "ModelFixture.h"

namespace vidersim::test {
namespace {

// One refusal case: the gtest name, the command prefix expected in the last error, the expected
// errno, and the call that provokes it, returning the errno it saw.
struct ErrnoCase {
    const char* name;
    const char* command; // named in the last error
    int error;
    std::function<int(ModelTest&)> issue; // answers the errno it saw
};

// Named by its name, not by its bytes (padding included).
void PrintTo(const ErrnoCase& refusal, std::ostream* out)
{
    *out << refusal.name;
}

// The errno an OxException carried, 0 when the call succeeded.
template <typename Action>
int codeOf(Action&& action)
{
    // Only OxException is caught. Any other exception escapes and fails the test.
    try {
        action();
    } catch (const OxException& error) {
        return error.code();
    }
    return 0;
}

// The using declarations make the fixture's protected members public, so the free helpers and
// lambdas below can reach them after casting.
class ModelErrnoTest : public ModelTest, public ::testing::WithParamInterface<ErrnoCase> {
public:
    using ModelTest::driver;
    using ModelTest::fsId;
    using ModelTest::path;
    using ModelTest::rawIoctl;
    using ModelTest::writeFile;
};

// path("") is the directory with a trailing slash. A second start of the same file system is
// answered with EALREADY.
int startTwice(ModelTest& test)
{
    // The cast holds because issue is called only from the TEST_P below, whose fixture is
    // ModelErrnoTest.
    auto& t = static_cast<ModelErrnoTest&>(test);
    t.driver->startFS(t.path("").c_str(), 0);
    return codeOf([&] { t.driver->startFS(t.path("").c_str(), 0); });
}

// The record is taken by value so each case can pass a temporary. The ioctl goes straight to the
// node, past the library's own argument checks.
template <typename Record>
int raw(ModelTest& test, unsigned long request, Record record)
{
    return static_cast<ModelErrnoTest&>(test).rawIoctl(request, &record);
}

// The whole path field is 'a' with no terminating NUL, which the model answers with ENAMETOOLONG.
flr_start_fs_args unterminatedStart()
{
    flr_start_fs_args record{};
    std::memset(record.path, 'a', sizeof(record.path));
    return record;
}

// Creates the named file and returns the identifier the driver hands out for it.
fsf_fid fidOf(ModelErrnoTest& t, const char* name)
{
    t.writeFile(name, "x");
    return t.driver->getFID(t.path(name).c_str(), false);
}

const ErrnoCase kCases[] = {
    {"StartEmptyPath", "FLR_START_FS", ENOENT, [](ModelTest& test) { return raw(test, FLR_IOC_START_FS, flr_start_fs_args{}); }},
    {"StartUnterminatedPath", "FLR_START_FS", ENAMETOOLONG,
     [](ModelTest& test) { return raw(test, FLR_IOC_START_FS, unterminatedStart()); }},
    {"StartMissingPath", "FLR_START_FS", ENOENT,
     [](ModelTest& test) {
         auto& t = static_cast<ModelErrnoTest&>(test);
         return codeOf([&] { t.driver->startFS(t.path("missing").c_str(), 0); });
     }},
    {"StartUnderAFile", "FLR_START_FS", ENOTDIR,
     [](ModelTest& test) {
         // A regular file used as a directory component gives ENOTDIR.
         auto& t = static_cast<ModelErrnoTest&>(test);
         t.writeFile("file", "x");
         return codeOf([&] { t.driver->startFS(t.path("file/below").c_str(), 0); });
     }},
    {"StartPseudoFileSystem", "FLR_START_FS", VIDER_ERR_CANNOT_CAPTURE,
     [](ModelTest& test) { return codeOf([&] { static_cast<ModelErrnoTest&>(test).driver->startFS("/proc", 0); }); }},
    {"StartTwice", "FLR_START_FS", EALREADY, startTwice},
    {"StopNotCaptured", "FLR_STOP_FS_EXT", EINVAL,
     [](ModelTest& test) {
         // The directory exists but was never started, so stopping it gives EINVAL.
         auto& t = static_cast<ModelErrnoTest&>(test);
         return codeOf([&] { t.driver->stopFS(t.path("").c_str(), 0); });
     }},
    {"StopUnknownIdentifier", "FLR_STOP_FS_EXT", EINVAL,
     [](ModelTest& test) { return codeOf([&] { static_cast<ModelErrnoTest&>(test).driver->stopFS(12345UL, 0); }); }},
    {"StatUnknownIdentifier", "FLR_STAT_FS", ENOENT,
     [](ModelTest& test) { return codeOf([&] { static_cast<ModelErrnoTest&>(test).driver->statFS(12345ULL); }); }},
    {"AccessTimeEnableTwo", "FLR_DC_ENABLE_ATIME", EINVAL,
     [](ModelTest& test) {
         // enable takes 0 or 1, so 2 is refused.
         auto& t = static_cast<ModelErrnoTest&>(test);
         flr_dc_enable_atime_args record{};
         std::strcpy(record.path, t.path("").c_str());
         record.enable = 2;
         return raw(test, FLR_IOC_DC_ENABLE_ATIME, record);
     }},
    {"ExclusionUnknownKind", "FLR_ADD_EXCLUSION", EINVAL,
     [](ModelTest& test) {
         auto& t = static_cast<ModelErrnoTest&>(test);
         flr_add_exclusion_args record{};
         std::strcpy(record.path, t.path("").c_str());
         // One past the only known exclusion kind.
         record.kind = VIDER_EXCLUSION_KIND + 1;
         return raw(test, FLR_IOC_ADD_EXCLUSION, record);
     }},
    {"FlushMissingPath", "FLR_FLUSH_DC_ATTRS", ENOENT,
     [](ModelTest& test) {
         auto& t = static_cast<ModelErrnoTest&>(test);
         unsigned long long result = 0;
         return codeOf([&] { t.driver->flushDCAttribs(t.path("missing").c_str(), &result); });
     }},
    {"GetFidFlagTwo", "FLR_GET_FID", EINVAL,
     [](ModelTest& test) {
         auto& t = static_cast<ModelErrnoTest&>(test);
         // flag takes 0 or 1, so 2 is refused.
         flr_get_fid_args record{};
         std::strcpy(record.path, t.path("").c_str());
         record.flag = 2;
         return raw(test, FLR_IOC_GET_FID, record);
     }},
    {"GetFidMissingPath", "FLR_GET_FID", ENOENT,
     [](ModelTest& test) {
         auto& t = static_cast<ModelErrnoTest&>(test);
         return codeOf([&] { t.driver->getFID(t.path("missing").c_str(), true); });
     }},
    {"GetFidOnProc", "FLR_GET_FID", EOPNOTSUPP,
     [](ModelTest& test) { return codeOf([&] { static_cast<ModelErrnoTest&>(test).driver->getFID("/proc/self/stat", true); }); }},
    {"OpenByFidClosedDescriptor", "FLR_OPEN_BY_FID", EBADF,
     [](ModelTest& test) {
         // Descriptor 999 is expected not to be open in the test process.
         auto& t = static_cast<ModelErrnoTest&>(test);
         const fsf_fid fid = fidOf(t, "file");
         return codeOf([&] { t.driver->openByFID(999, fid, nullptr); });
     }},
    {"OpenByFidPathDescriptor", "FLR_OPEN_BY_FID", EBADF,
     [](ModelTest& test) {
         auto& t = static_cast<ModelErrnoTest&>(test);
         const fsf_fid fid = fidOf(t, "file");
         // An O_PATH descriptor is open but still refused with EBADF.
         const int fd = ::open(t.path("").c_str(), O_PATH | O_CLOEXEC);
         const int code = codeOf([&] { t.driver->openByFID(fd, fid, nullptr); });
         ::close(fd);
         return code;
     }},
    {"StartDetailUnknownFileSystem", "FLR_START_DETAIL_STAT", ENOENT,
     [](ModelTest& test) {
         auto& t = static_cast<ModelErrnoTest&>(test);
         const fsf_fid fid = fidOf(t, "file");
         return codeOf([&] { t.driver->startDetailStat(12345ULL, fid); });
     }},
    {"StartDetailForeignIdentifier", "FLR_START_DETAIL_STAT", ESTALE,
     [](ModelTest& test) {
         // An identifier with zero handle words on the right file system is one the driver never
         // handed out, and gets ESTALE.
         auto& t = static_cast<ModelErrnoTest&>(test);
         fidOf(t, "file");
         vider_fid fid{};
         fid.dev = t.fsId;
         fid.handle_words = 0; // no handle: never handed out
         return codeOf([&] { t.driver->startDetailStat(t.fsId, toLibrary(fid)); });
     }},
    {"StartDetailTwice", "FLR_START_DETAIL_STAT", EBUSY,
     [](ModelTest& test) {
         // The second start on the same identifier gets EBUSY.
         auto& t = static_cast<ModelErrnoTest&>(test);
         const fsf_fid fid = fidOf(t, "file");
         t.driver->startDetailStat(t.fsId, fid);
         return codeOf([&] { t.driver->startDetailStat(t.fsId, fid); });
     }},
    {"StopDetailNotStarted", "FLR_STOP_DETAIL_STAT", EINVAL,
     [](ModelTest& test) {
         // Stopping detail statistics that were never started gives EINVAL.
         auto& t = static_cast<ModelErrnoTest&>(test);
         unsigned long long bytes = 0;
         int writes = 0;
         return codeOf([&] { t.driver->stopDetailStat(t.fsId, fsf_fid{}, &bytes, &writes); });
     }},
    {"TwriteNegativeLength", "FLR_INJECT_TWRITE", EINVAL,
     [](ModelTest& test) {
         // Lengths below zero are refused.
         return codeOf([&] { static_cast<ModelErrnoTest&>(test).driver->injectTWRITE(1, fsf_fid{}, 0, "", -1); });
     }},
    {"TwriteTooLong", "FLR_INJECT_TWRITE", EINVAL,
     [](ModelTest& test) {
         // One byte past VIDER_TWRITE_MAX_LENGTH is refused.
         return codeOf([&] {
             static_cast<ModelErrnoTest&>(test).driver->injectTWRITE(1, fsf_fid{}, 0, "", VIDER_TWRITE_MAX_LENGTH + 1);
         });
     }},
    {"NextNegativeBufferSize", "FLR_GET_NEXT_JOURNAL_ENTRY", EINVAL,
     [](ModelTest& test) {
         // A negative buffer size sent straight to the node is refused with EINVAL.
         flr_get_next_journal_entry_args record{};
         record.buffer_size = -1;
         return raw(test, FLR_IOC_GET_NEXT_JOURNAL_ENTRY, record);
     }},
};

// Besides the errno, every refusal must leave the error flag set, the same code, and a message
// starting with the command name and ": ".
TEST_P(ModelErrnoTest, AnswersTheModulesErrnoAndRecordsIt)
{
    const ErrnoCase& refusal = GetParam();
    EXPECT_EQ(refusal.issue(*this), refusal.error);

    const LastError last = lastError();
    EXPECT_TRUE(last.flag);
    EXPECT_EQ(last.code, refusal.error);
    EXPECT_EQ(last.text.rfind(std::string(refusal.command) + ": ", 0), 0U) << last.text;
}

// Each case's name becomes its test name, so names must stay unique and usable as gtest
// identifiers.
INSTANTIATE_TEST_SUITE_P(Refusals, ModelErrnoTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ErrnoCase>& info) { return std::string(info.param.name); });

using ModelNumberTest = ModelTest;

// Numbers that differ from a command's only in size, direction or type are
// other commands; the driver does not name them, so nothing is recorded.
TEST_F(ModelNumberTest, AnswersEnottyForNumbersItDoesNotKnowWithoutRecordingThem)
{
    // One record serves every number. The model must reject these by number alone and never touch
    // the record.
    flr_inject_noop_args record{};
    const unsigned long numbers[] = {
        _IOR(VIDER_IOCTL_TYPE, 1, flr_inject_noop_args),
        _IOW(VIDER_IOCTL_TYPE, 5, flr_inject_noop_args),    // NOOP's number, other direction
        _IOR(VIDER_IOCTL_TYPE, 5, flr_reset_seqnum_args),   // NOOP's number, other size
        _IOR('G', 5, flr_inject_noop_args),                 // NOOP's number, other type
    };
    // Each unknown number gets ENOTTY, sets no last error and journals nothing.
    for (const unsigned long number : numbers) {
        EXPECT_EQ(rawIoctl(number, &record), ENOTTY) << std::hex << number;
    }
    EXPECT_FALSE(lastError().flag);
    EXPECT_FALSE(next().has_value());
}

// The names users give in fault rules are the model's: every name the
// shared list holds is a command the model answers, under that name, and a
// fault can be set on each.
TEST(ModelCommandNames, EveryListedNameIsACommandOfTheModel)
{
    // A model with no capture source is enough for name lookups and setting faults.
    DriverModel model(nullptr);
    std::istringstream list(wire::commandNameList());
    std::size_t count = 0;
    // The list is comma-separated with optional leading spaces, so "A, B" gives "A" and "B".
    for (std::string name; std::getline(list, name, ',');) {
        name.erase(0, name.find_first_not_of(' '));
        const std::uint32_t number = wire::commandNumberOf(name);
        EXPECT_NE(number, 0U) << name;
        EXPECT_EQ(commandNumber(name), number) << name;
        ASSERT_NE(commandName(number), nullptr) << name;
        EXPECT_EQ(std::string(commandName(number)), name);
        // Arming EIO once on each listed command must succeed.
        EXPECT_TRUE(model.setFault(name, EIO, 1)) << name;
        ++count;
    }
    // 19 is the number of driver commands, and the shared list must agree with it.
    EXPECT_EQ(count, 19U); // every command of the driver
    EXPECT_EQ(wire::commandCount(), count);
    EXPECT_FALSE(model.setFault("FLR_BOGUS", EIO, 1));
    EXPECT_EQ(wire::commandNumberOf("FLR_BOGUS"), 0U);
}

} // namespace
} // namespace vidersim::test
