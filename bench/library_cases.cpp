// SPDX-License-Identifier: LGPL-2.1-or-later
#include "library_cases.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "SimulatedDevice.h"
#include "capture/CaptureRecords.h"
#include "fileid/FileIdRecords.h"
#include "journal/JournalRecords.h"
#include "library_device.h"

namespace flrbench {
namespace {

// The file-system id given to every by-id call on both sides, so the library and the hand-written
// record carry the same value.
constexpr unsigned long long kFsId = 0x1234;
constexpr char kSnapText[] = "nightly-snapshot";
constexpr char kStubText[] = "archive://tier2/object-000042";
// Sixty-four bytes, zero after the first three: the payload of both TWRITE cases, whose length
// field is sizeof this array.
const unsigned char kWriteData[64] = {1, 2, 3};

// The hand-written side stops at the first failure: none is expected.
[[noreturn]] __attribute__((noinline, cold)) void failed(const char* command)
{
    // perror prints the command's name with the errno text left by the failed call; abort then
    // stops the run, so a benchmark loop never goes on timing a side that does not work.
    std::perror(command);
    std::abort();
}

// Only for commands where any failure counts as one; the journal, open-by-fid and readlink cases
// test errno themselves because some errors there are ordinary answers.
inline void issue(int fd, unsigned long number, void* record, const char* command)
{
    if (::ioctl(fd, number, record) < 0) {
        failed(command);
    }
}

// The path record of a hand-written call: cleared, then the path copied in,
// as a careful caller fills a fixed text field.
template <typename Record>
inline void clearWithPath(Record& record, const char* path)
{
    // Clearing the whole record first leaves every field not set afterwards at zero, and makes the
    // strncpy bound of size minus one keep the last byte of the path field zero, so the text stays
    // terminated even when a long path is cut to fit.
    std::memset(&record, 0, sizeof record);
    std::strncpy(record.path, path, sizeof record.path - 1);
}

template <typename Record>
inline void clearWithFid(Record& record, const Session& s)
{
    // Every by-fid record starts from zero with the same fs_id and the session's fid, so only the
    // command's own fields differ between these cases.
    std::memset(&record, 0, sizeof record);
    record.fs_id = kFsId;
    record.fid = s.fid;
}

// ---- capture control and settings ----

void libStartFS(Session& s) { s.driver->startFS(s.path, 0); }
// The library's startFS is called with options 0, so the record's options field is set to the same
// value to send matching bytes.
void rawStartFS(Session& s)
{
    flr::flr_start_fs_args record;
    clearWithPath(record, s.path);
    record.options = 0;
    issue(s.fd, flr::FLR_START_FS.number, &record, "FLR_START_FS");
}

void libStopFSPath(Session& s) { s.driver->stopFS(s.path, 0); }
void rawStopFSPath(Session& s)
{
    flr::flr_stop_fs_ext_args record;
    clearWithPath(record, s.path);
    issue(s.fd, flr::FLR_STOP_FS_EXT.number, &record, "FLR_STOP_FS_EXT");
}

// The cast gives kFsId the unsigned long type this stopFS call takes for an id, so this case uses
// the id form rather than the path form of the same command.
void libStopFSId(Session& s) { s.driver->stopFS(static_cast<unsigned long>(kFsId), 0); }
void rawStopFSId(Session& s)
{
    flr::flr_stop_fs_ext_args record;
    std::memset(&record, 0, sizeof record);
    record.fs_id = kFsId;
    issue(s.fd, flr::FLR_STOP_FS_EXT.number, &record, "FLR_STOP_FS_EXT");
}

void libStatFSPath(Session& s) { keep(s.driver->statFS(s.path)); }
void rawStatFSPath(Session& s)
{
    flr::flr_stat_fs_args record;
    clearWithPath(record, s.path);
    issue(s.fd, flr::FLR_STAT_FS.number, &record, "FLR_STAT_FS");
    // The state is reduced to a flag and passed to keep, just as the library's statFS result is on
    // the other side, so both sides finish with a value from the answer.
    keep(record.state != 0);
}

void libStatFSId(Session& s) { keep(s.driver->statFS(kFsId)); }
void rawStatFSId(Session& s)
{
    flr::flr_stat_fs_args record;
    std::memset(&record, 0, sizeof record);
    record.fs_id = kFsId;
    issue(s.fd, flr::FLR_STAT_FS.number, &record, "FLR_STAT_FS");
    keep(record.state != 0);
}

void libEnableATime(Session& s) { s.driver->dcEnableATime(s.path, true); }
void rawEnableATime(Session& s)
{
    flr::flr_dc_enable_atime_args record;
    clearWithPath(record, s.path);
    record.enable = 1;
    issue(s.fd, flr::FLR_DC_ENABLE_ATIME.number, &record, "FLR_DC_ENABLE_ATIME");
}

void libFlush(Session& s)
{
    unsigned long long result = 0;
    s.driver->flushDCAttribs(s.path, &result);
    keep(result);
}
void rawFlush(Session& s)
{
    flr::flr_flush_dc_attrs_args record;
    clearWithPath(record, s.path);
    issue(s.fd, flr::FLR_FLUSH_DC_ATTRS.number, &record, "FLR_FLUSH_DC_ATTRS");
    keep(record.result);
}

void libExclusion(Session& s) { s.driver->addExclusion(s.path, 2); }
void rawExclusion(Session& s)
{
    flr::flr_add_exclusion_args record;
    clearWithPath(record, s.path);
    record.kind = 2;
    issue(s.fd, flr::FLR_ADD_EXCLUSION.number, &record, "FLR_ADD_EXCLUSION");
}

// ---- journal ----

void libResetSeqNum(Session& s) { s.driver->resetSeqNum(); }
void rawResetSeqNum(Session& s)
{
    flr::flr_reset_seqnum_args record;
    std::memset(&record, 0, sizeof record);
    issue(s.fd, flr::FLR_RESET_SEQNUM.number, &record, "FLR_RESET_SEQNUM");
}

void libNextEntry(Session& s) { keep(s.driver->getNextJournalEntry(s.libraryBuffer, s.libraryCapacity)); }
void rawNextEntry(Session& s)
{
    flr::flr_get_next_journal_entry_args record;
    std::memset(&record, 0, sizeof record);
    // The hand-written side reuses one buffer sized in the Bench constructor to match the
    // library's, and passes its address as a 64-bit integer field of the record.
    record.buffer_size = s.baselineCapacity;
    record.buffer = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(s.baselineBuffer));
    bool pending = true;
    // EAGAIN is read as no entry pending, giving pending false; any other error aborts the run.
    if (::ioctl(s.fd, flr::FLR_GET_NEXT_JOURNAL_ENTRY.number, &record) < 0) {
        if (errno != EAGAIN) {
            failed("FLR_GET_NEXT_JOURNAL_ENTRY");
        }
        pending = false;
    }
    keep(pending);
}

void libNoop(Session& s)
{
    unsigned long long value0 = 0;
    unsigned long long value1 = 0;
    s.driver->injectNOOP(&value0, &value1);
    keep(value0);
    keep(value1);
}
void rawNoop(Session& s)
{
    flr::flr_inject_noop_args record;
    std::memset(&record, 0, sizeof record);
    // The values are read back from the record after the call, the same two values the library
    // hands out through its pointers.
    issue(s.fd, flr::FLR_INJECT_NOOP.number, &record, "FLR_INJECT_NOOP");
    keep(record.value0);
    keep(record.value1);
}

void libSnap(Session& s)
{
    unsigned long long result = 0;
    s.driver->injectSNAP(kFsId, s.snapText, 42, &result);
    keep(result);
}
void rawSnap(Session& s)
{
    flr::flr_inject_snap_args record;
    std::memset(&record, 0, sizeof record);
    record.fs_id = kFsId;
    std::strncpy(record.text, s.snapText, sizeof record.text - 1);
    record.value = 42;
    issue(s.fd, flr::FLR_INJECT_SNAP.number, &record, "FLR_INJECT_SNAP");
    keep(record.result);
}

void libLastError(Session& s)
{
    int code = 0;
    std::string text;
    bool flag = false;
    s.driver->getLastError(&code, &text, &flag);
    keep(code);
    keep(text.size());
    keep(flag);
}
void rawLastError(Session& s)
{
    flr::flr_get_last_error_args record;
    std::memset(&record, 0, sizeof record);
    issue(s.fd, flr::FLR_GET_LAST_ERROR.number, &record, "FLR_GET_LAST_ERROR");
    const int code = record.code;
    // strnlen stops at the end of the field, so a text with no terminating zero is still copied
    // only up to the field's size.
    const std::string text(record.text, ::strnlen(record.text, sizeof record.text));
    const bool flag = record.flag != 0;
    keep(code);
    keep(text.size());
    keep(flag);
}

void libStub(Session& s) { s.driver->injectSTUB(kFsId, s.fid, s.stubText); }
void rawStub(Session& s)
{
    flr::flr_inject_stub_args record;
    // The stub text goes into a cleared field with at most size minus one bytes, so it stays
    // terminated as in clearWithPath.
    clearWithFid(record, s);
    std::strncpy(record.text, s.stubText, sizeof record.text - 1);
    issue(s.fd, flr::FLR_INJECT_STUB.number, &record, "FLR_INJECT_STUB");
}

void libUnstub(Session& s) { s.driver->injectUNSTUB(kFsId, s.fid); }
void rawUnstub(Session& s)
{
    flr::flr_inject_unstub_args record;
    clearWithFid(record, s);
    issue(s.fd, flr::FLR_INJECT_UNSTUB.number, &record, "FLR_INJECT_UNSTUB");
}

void libTwrite(Session& s) { s.driver->injectTWRITE(kFsId, s.fid, 9, kWriteData, sizeof kWriteData); }
void rawTwrite(Session& s)
{
    flr::flr_inject_twrite_args record;
    clearWithFid(record, s);
    record.value64 = 9;
    record.length = sizeof kWriteData;
    // The record carries the data's address as an integer and its length in bytes; the fid, fs_id
    // and the value 9 match the library call's arguments.
    record.data = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(kWriteData));
    issue(s.fd, flr::FLR_INJECT_TWRITE.number, &record, "FLR_INJECT_TWRITE");
}

// ---- files by identifier ----

void libGetFid(Session& s) { keep(s.driver->getFID(s.path, true)); }
void rawGetFid(Session& s)
{
    flr::flr_get_fid_args record;
    clearWithPath(record, s.path);
    record.flag = 1;
    issue(s.fd, flr::FLR_GET_FID.number, &record, "FLR_GET_FID");
    keep(record.fid);
}

void libOpenByFid(Session& s) { keep(s.driver->openByFID(s.statFd, s.fid, nullptr)); }
void rawOpenByFid(Session& s)
{
    flr::flr_open_by_fid_args record;
    std::memset(&record, 0, sizeof record);
    record.fd = s.statFd;
    record.fid = s.fid;
    int result = -1;
    if (::ioctl(s.fd, flr::FLR_OPEN_BY_FID.number, &record) < 0) {
        // ENOENT and ESTALE leave result at -1 instead of aborting, since a fid that names no file
        // is an answer here, not a broken call.
        if (errno != ENOENT && errno != ESTALE) {
            failed("FLR_OPEN_BY_FID");
        }
    } else {
        // Only the file-type bits decide the result: a mode such as 0100644 masks to S_IFREG and
        // gives 0, a directory also gives 0, and any other type gives -2.
        const auto type = static_cast<std::uint32_t>(record.mode) & S_IFMT;
        result = type == S_IFREG || type == S_IFDIR ? 0 : -2;
    }
    keep(result);
}

// With a stat buffer both sides describe the descriptor first (a second
// system call) and merge the driver's attributes over it.
void libOpenByFidStat(Session& s) { keep(s.driver->openByFID(s.statFd, s.fid, &s.attributes)); }
void rawOpenByFidStat(Session& s)
{
    // The descriptor is described first, then the fields the driver returns overwrite it, so
    // anything the record does not carry keeps fstat's value.
    if (::fstat(s.statFd, &s.attributes) < 0) {
        failed("fstat");
    }
    flr::flr_open_by_fid_args record;
    std::memset(&record, 0, sizeof record);
    record.fd = s.statFd;
    record.fid = s.fid;
    int result = -1;
    if (::ioctl(s.fd, flr::FLR_OPEN_BY_FID.number, &record) < 0) {
        if (errno != ENOENT && errno != ESTALE) {
            failed("FLR_OPEN_BY_FID");
        }
    } else {
        struct stat& st = s.attributes;
        st.st_ino = static_cast<ino_t>(record.ino);
        st.st_mode = static_cast<mode_t>(record.mode);
        st.st_uid = static_cast<uid_t>(record.uid);
        st.st_gid = static_cast<gid_t>(record.gid);
        st.st_size = static_cast<off_t>(record.size);
        st.st_rdev = static_cast<dev_t>(record.rdev);
        st.st_nlink = static_cast<nlink_t>(record.nlink);
        // The record carries whole seconds only, so each time is set with zero nanoseconds.
        st.st_atim = {static_cast<time_t>(record.atime), 0};
        st.st_mtim = {static_cast<time_t>(record.mtime), 0};
        st.st_ctim = {static_cast<time_t>(record.ctime), 0};
        const auto type = static_cast<std::uint32_t>(record.mode) & S_IFMT;
        result = type == S_IFREG || type == S_IFDIR ? 0 : -2;
    }
    keep(result);
}

void libReadLink(Session& s)
{
    const std::string target = s.driver->readLink(kFsId, s.fid);
    keep(target.size());
}
void rawReadLink(Session& s)
{
    flr::flr_readlink_args record;
    clearWithFid(record, s);
    std::string target;
    if (::ioctl(s.fd, flr::FLR_READLINK.number, &record) < 0) {
        // ENOENT and EINVAL leave the target empty, so keep then gets size 0 as on a failed
        // library read.
        if (errno != ENOENT && errno != EINVAL) {
            failed("FLR_READLINK");
        }
    } else {
        target.assign(record.target, ::strnlen(record.target, sizeof record.target));
    }
    keep(target.size());
}

void libStartDetail(Session& s) { s.driver->startDetailStat(kFsId, s.fid); }
void rawStartDetail(Session& s)
{
    flr::flr_start_detail_stat_args record;
    clearWithFid(record, s);
    issue(s.fd, flr::FLR_START_DETAIL_STAT.number, &record, "FLR_START_DETAIL_STAT");
}

void libStopDetail(Session& s)
{
    unsigned long long value64 = 0;
    int value32 = 0;
    s.driver->stopDetailStat(kFsId, s.fid, &value64, &value32);
    keep(value64);
    keep(value32);
}
void rawStopDetail(Session& s)
{
    flr::flr_stop_detail_stat_args record;
    clearWithFid(record, s);
    issue(s.fd, flr::FLR_STOP_DETAIL_STAT.number, &record, "FLR_STOP_DETAIL_STAT");
    keep(record.value64);
    keep(record.value32);
}

} // namespace

// The 15 by-id cases come first with path length 0; after them each of the 7 path methods is added
// once per entry of kPathLengths, so with three lengths the list would hold 15 + 21 = 36 cases.
std::vector<MethodCase> methodCases()
{
    const MethodCase pathMethods[] = {
        {"startFS", 0, libStartFS, rawStartFS},
        {"stopFS(path)", 0, libStopFSPath, rawStopFSPath},
        {"statFS(path)", 0, libStatFSPath, rawStatFSPath},
        {"dcEnableATime", 0, libEnableATime, rawEnableATime},
        {"getFID", 0, libGetFid, rawGetFid},
        {"flushDCAttribs", 0, libFlush, rawFlush},
        {"addExclusion", 0, libExclusion, rawExclusion},
    };
    std::vector<MethodCase> cases = {
        {"stopFS(id)", 0, libStopFSId, rawStopFSId},
        {"statFS(id)", 0, libStatFSId, rawStatFSId},
        {"resetSeqNum", 0, libResetSeqNum, rawResetSeqNum},
        {"getNextJournalEntry", 0, libNextEntry, rawNextEntry},
        {"injectNOOP", 0, libNoop, rawNoop},
        {"injectSNAP", 0, libSnap, rawSnap},
        {"getLastError", 0, libLastError, rawLastError},
        {"injectSTUB", 0, libStub, rawStub},
        {"injectUNSTUB", 0, libUnstub, rawUnstub},
        {"injectTWRITE", 0, libTwrite, rawTwrite},
        {"openByFID", 0, libOpenByFid, rawOpenByFid},
        {"openByFID(stat)", 0, libOpenByFidStat, rawOpenByFidStat},
        {"readLink", 0, libReadLink, rawReadLink},
        {"startDetailStat", 0, libStartDetail, rawStartDetail},
        {"stopDetailStat", 0, libStopDetail, rawStopDetail},
    };
    // pathCase is a copy, so setting its pathLength changes only what is pushed, never the array
    // itself.
    for (MethodCase pathCase : pathMethods) {
        for (const std::size_t length : kPathLengths) {
            pathCase.pathLength = length;
            cases.push_back(pathCase);
        }
    }
    return cases;
}

// A length of 0 gives the plain method name, as for the by-id cases; a path case such as getFID at
// length 16 becomes "getFID/16".
std::string caseName(const MethodCase& methodCase)
{
    std::string name = methodCase.method;
    if (methodCase.pathLength != 0) {
        name += '/' + std::to_string(methodCase.pathLength);
    }
    return name;
}

// Adds "/" and then "dir/" until the string is at least length long, then cuts it to length: for
// 10 the loop reaches "/dir/dir/dir/" (13) and the result is "/dir/dir/d"; for 0 the result is
// empty.
std::string pathOfLength(std::size_t length)
{
    std::string path;
    path.reserve(length);
    while (path.size() < length) {
        path += path.empty() ? "/" : "dir/";
    }
    path.resize(length, 'f');
    return path;
}

Bench::Bench()
{
    // The simulated device is installed before the driver is made and before its node path is
    // opened, so that both the library and the hand-written descriptor are created with that
    // device already in place.
    flrsim::DeviceNode::install(std::make_shared<SyscallDevice>(kJournalEntrySize));
    driver_ = std::make_unique<FlrDriver>();
    session_.driver = driver_.get();
    session_.snapText = kSnapText;
    session_.stubText = kStubText;
    session_.fd = ::open(flrsim::DeviceNode::kPath, O_RDWR | O_CLOEXEC);
    // The root directory, opened read-only, is the descriptor both openByFID sides pass in and the
    // one rawOpenByFidStat describes with fstat.
    session_.statFd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (session_.fd < 0 || session_.statFd < 0) {
        failed("open");
    }
    // The fid bytes are 0, 1, 2 and so on, a fixed identifier used by every by-fid case on both
    // sides.
    for (unsigned char i = 0; i < sizeof session_.fid.bytes; ++i) {
        session_.fid.bytes[i] = i;
    }
    for (const std::size_t length : kPathLengths) {
        paths_.push_back(pathOfLength(length));
    }
    // The first read allocates the library's block; the hand-written side
    // gets one of the same size.
    session_.driver->getNextJournalEntry(session_.libraryBuffer, session_.libraryCapacity);
    // The baseline buffer copies the capacity the library chose on its first read, so both journal
    // cases offer the device the same room.
    session_.baselineCapacity = session_.libraryCapacity;
    session_.baselineBuffer = std::malloc(static_cast<std::size_t>(session_.baselineCapacity));
    if (session_.baselineBuffer == nullptr) {
        failed("malloc");
    }
}

Bench::~Bench()
{
    // Teardown runs in reverse: buffers and descriptors are released, then the driver is reset
    // before the device node, which outlives every user of it.
    std::free(session_.libraryBuffer);
    std::free(session_.baselineBuffer);
    ::close(session_.statFd);
    ::close(session_.fd);
    driver_.reset();
    flrsim::DeviceNode::reset();
}

Session& Bench::session(std::size_t pathLength)
{
    // A length with no entry in kPathLengths, such as 0 for the by-id cases, leaves the path as
    // the empty string.
    session_.path = "";
    for (std::size_t i = 0; i < std::size(kPathLengths); ++i) {
        if (kPathLengths[i] == pathLength) {
            session_.path = paths_[i].c_str();
        }
    }
    // Only one Session exists and each call overwrites its path, so callers fetch it just before
    // their loop, as library_bench and library_callgrind do, and any reference held from an
    // earlier call sees the latest path.
    return session_;
}

} // namespace flrbench
