// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLR_DRIVER_H
#define FLR_DRIVER_H

// Typed handle on the file-system journal driver behind /dev/vider.
//
// Every method fills one fixed-layout request record, issues one ioctl on the
// device and returns what the driver wrote back. Failures are thrown as
// OxException: what() names the command and carries the system's text for the
// error, code() is the errno value (or -1 where no errno applies).

#include <string>

#include <OxCriticalSectionH.h>
#include <OxException.h>

#define FLR_EXPORT __attribute__((visibility("default")))

struct stat;

// The driver's file identifier. Its contents are the driver's: callers and
// the library only copy it whole.
struct alignas(8) fsf_fid {
    unsigned char bytes[24];
};
static_assert(sizeof(fsf_fid) == 24, "fsf_fid is 24 bytes on the wire");
static_assert(alignof(fsf_fid) == 8, "fsf_fid is 8-byte aligned on the wire");

// Owns one support-library lock object for the lifetime of its owner.
class OxCriticalSection {
public:
    OxCriticalSection() : handle_(new OxCriticalSectionH())
    {
        if (handle_ == nullptr) {
            throw "Not enough memory to initialize OxCriticalSection";
        }
    }

    ~OxCriticalSection()
    {
        delete handle_;
        handle_ = nullptr;
    }

    OxCriticalSection(const OxCriticalSection&) = delete;
    OxCriticalSection& operator=(const OxCriticalSection&) = delete;

private:
    OxCriticalSectionH* handle_;
};

class FLR_EXPORT FlrDriver {
public:
    // Opens /dev/vider read-write. Throws OxException (code -1, the system's
    // text in the message) when the device cannot be opened.
    FlrDriver();
    // Closes the device; never throws.
    ~FlrDriver();

    // The handle owns its descriptor: a copy would close it twice.
    FlrDriver(const FlrDriver&) = delete;
    FlrDriver& operator=(const FlrDriver&) = delete;

    // Capture control.
    void startFS(const char* path, int options);
    void stopFS(const char* path, int options);
    void stopFS(unsigned long fsId, int options);

    // Journal. getNextJournalEntry allocates (malloc) and grows the caller's
    // buffer; the caller releases it with free(). Returns false when no entry
    // is pending.
    void resetSeqNum();
    bool getNextJournalEntry(void*& buffer, int& capacity);
    void injectNOOP(unsigned long long* value0, unsigned long long* value1);
    void injectSNAP(unsigned long long fsId, const char* text, long value, unsigned long long* result);
    void getLastError(int* code, std::string* text, bool* flag);
    void injectSTUB(unsigned long long fsId, const fsf_fid& fid, const char* text);
    void injectUNSTUB(unsigned long long fsId, const fsf_fid& fid);
    void injectTWRITE(unsigned long long fsId, const fsf_fid& fid, unsigned long long value, const void* data,
                      int length);

    // File-system status and settings.
    bool statFS(const char* path);
    bool statFS(unsigned long long fsId);
    void dcEnableATime(const char* path, bool enable);

    // Files by identifier. openByFID returns 0 for a regular file or a
    // directory, -2 for any other type, -1 when the file is gone.
    fsf_fid getFID(const char* path, bool flag);
    // With a buffer, openByFID first fills st by fstat(fd); a bad fd throws
    // before the driver is asked. On 0 or -2, st_ino, st_mode, st_uid,
    // st_gid, st_size, st_rdev, st_nlink and the three times are the
    // driver's, for the identified file; st_dev, st_blksize and st_blocks
    // stay those of fd. The driver's times have whole-second resolution: the
    // tv_nsec members of st_atim, st_mtim and st_ctim are 0. On -1, or when
    // the driver refuses with an exception, st holds exactly what fstat(fd)
    // wrote.
    int openByFID(int fd, const fsf_fid& fid, struct stat* st);
    std::string readLink(unsigned long long fsId, const fsf_fid& fid);

    // Detail statistics for one file.
    void startDetailStat(unsigned long long fsId, const fsf_fid& fid);
    void stopDetailStat(unsigned long long fsId, const fsf_fid& fid, unsigned long long* value64, int* value32);

    void flushDCAttribs(const char* path, unsigned long long* result);
    void addExclusion(const char* path, unsigned int kind);

private:
    int deviceFd;
    OxCriticalSection lock;
};

#endif
