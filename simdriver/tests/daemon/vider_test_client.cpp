// SPDX-License-Identifier: LGPL-2.1-or-later
// A program that uses the library as any caller does, run by the daemon's
// tests under the interposer. Each argument is one step; each step prints
// one line ("noop 3 1", "entry 2 3 64", "error noop EIO") so that the tests
// can read what the driver answered.
//
//   as UID        (first) run the other steps as that user and group, as
//                 root can: the interposer is loaded already, so that user
//                 needs no access to where it was built
//   open          open the node, report the errno if that fails (as the
//                 first step: without opening a handle first)
//   noop          injectNOOP
//   next          getNextJournalEntry: "entry SEQUENCE KIND LENGTH" or "empty"
//   next-unwritable  the raw command with a buffer that cannot be written
//   twrite N      injectTWRITE of N bytes
//   last-error    getLastError: "last-error CODE"
//   fork-noop     fork; parent and child each inject a NOOP on the handle
//   open-by-fid PATH  getFID, then openByFID with a descriptor on PATH's
//                 file system ("open-by-fid 0 same-inode") and with that
//                 descriptor closed (EBADF)
//   wait          wait for a line on standard input (the tests' go-ahead)
//   fid PATH      getFID of PATH, its final link not followed: "fid HEX"
//   chroot DIR    change root to DIR and the working directory to its /
//                 (the handle, opened before, stays open): "chroot ok"
//   null NUMBER   the raw command NUMBER with a null record: "null ERRNO"

#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <FlrDriver.h>

#include "vider_protocol.h"

namespace {

void print(const std::string& line)
{
    std::cout << line << std::endl;
}

std::string errorName(int code)
{
    const char* name = code > 0 ? strerrorname_np(code) : nullptr;
    return name != nullptr ? name : std::to_string(code);
}

void noop(FlrDriver& driver, const char* who)
{
    try {
        unsigned long long value0 = 0;
        unsigned long long value1 = 0;
        driver.injectNOOP(&value0, &value1);
        print(std::string(who) + "noop " + std::to_string(value0) + " " + std::to_string(value1));
    } catch (const OxException& error) {
        print(std::string(who) + "error noop " + errorName(error.code()));
    }
}

// The journal command with a buffer address nothing is mapped at, which the
// library never sends: issued on the library's descriptor directly.
void nextUnwritable()
{
    const int fd = ::open("/dev/vider", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        print("error open " + errorName(errno));
        return;
    }
    const long page = ::sysconf(_SC_PAGESIZE);
    void* hole = ::mmap(nullptr, static_cast<std::size_t>(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    flr_get_next_journal_entry_args args{};
    args.buffer_size = static_cast<std::int32_t>(page);
    args.buffer = reinterpret_cast<std::uintptr_t>(hole);
    const int result = ::ioctl(fd, FLR_IOC_GET_NEXT_JOURNAL_ENTRY, &args);
    print(result < 0 ? "error next " + errorName(errno) : "next " + std::to_string(result));
    ::munmap(hole, static_cast<std::size_t>(page));
    ::close(fd);
}

// A command with a null record, which the library never sends.
void nullRecord(unsigned long number)
{
    const int fd = ::open("/dev/vider", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        print("error open " + errorName(errno));
        return;
    }
    const int result = ::ioctl(fd, number, nullptr);
    print(result < 0 ? "null " + errorName(errno) : "null " + std::to_string(result));
    ::close(fd);
}

int run(FlrDriver& driver, const std::vector<std::string>& steps)
{
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::string& step = steps[i];
        try {
            if (step == "noop") {
                noop(driver, "");
            } else if (step == "next") {
                void* buffer = nullptr;
                int capacity = 0;
                if (driver.getNextJournalEntry(buffer, capacity)) {
                    vider_journal_entry entry{};
                    std::memcpy(&entry, buffer, sizeof entry);
                    print("entry " + std::to_string(entry.sequence) + " " + std::to_string(entry.kind) + " " +
                          std::to_string(entry.length));
                } else {
                    print("empty");
                }
                std::free(buffer);
            } else if (step == "null" && i + 1 < steps.size()) {
                nullRecord(std::stoul(steps[++i], nullptr, 0));
            } else if (step == "next-unwritable") {
                nextUnwritable();
            } else if (step == "twrite" && i + 1 < steps.size()) {
                const int length = std::stoi(steps[++i]);
                std::vector<unsigned char> data(static_cast<std::size_t>(length), 0x5a);
                driver.injectTWRITE(1, fsf_fid{}, 7, data.data(), length);
                print("twrite ok");
            } else if (step == "last-error") {
                int code = 0;
                std::string text;
                bool flag = false;
                driver.getLastError(&code, &text, &flag);
                print("last-error " + errorName(code));
            } else if (step == "fork-noop") {
                std::cout.flush();
                const pid_t child = ::fork();
                if (child == 0) {
                    noop(driver, "child ");
                    std::cout.flush();
                    std::_Exit(0);
                }
                noop(driver, "parent ");
                int status = 0;
                ::waitpid(child, &status, 0);
                print("child-status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
            } else if (step == "open-by-fid" && i + 1 < steps.size()) {
                const std::string path = steps[++i];
                const fsf_fid fid = driver.getFID(path.c_str(), true);
                const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                struct stat expected {};
                ::fstat(fd, &expected);
                struct stat found {};
                const int result = driver.openByFID(fd, fid, &found);
                print("open-by-fid " + std::to_string(result) + (found.st_ino == expected.st_ino ? " same-inode" : " other-inode"));
                ::close(fd);
                try {
                    driver.openByFID(fd, fid, &found);
                    print("open-by-fid on a closed descriptor succeeded");
                } catch (const OxException& error) {
                    print("error open-by-fid " + errorName(error.code()));
                }
            } else if (step == "open") {
                const int fd = ::open("/dev/vider", O_RDWR | O_CLOEXEC);
                print(fd < 0 ? "error open " + errorName(errno) : "open ok");
                if (fd >= 0) {
                    ::close(fd);
                }
            } else if (step == "fid" && i + 1 < steps.size()) {
                const fsf_fid fid = driver.getFID(steps[++i].c_str(), false);
                std::string hex;
                for (const unsigned char byte : std::string(reinterpret_cast<const char*>(&fid), sizeof fid)) {
                    static const char digits[] = "0123456789abcdef";
                    hex += digits[byte >> 4];
                    hex += digits[byte & 15];
                }
                print("fid " + hex);
            } else if (step == "chroot" && i + 1 < steps.size()) {
                const bool changed = ::chroot(steps[++i].c_str()) == 0 && ::chdir("/") == 0;
                print(changed ? "chroot ok" : "error chroot " + errorName(errno));
            } else if (step == "wait") {
                std::string line;
                std::getline(std::cin, line);
            } else {
                print("unknown step " + step);
                return 2;
            }
        } catch (const OxException& error) {
            print("error " + step + " " + errorName(error.code()));
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> steps(argv + 1, argv + argc);
    if (steps.size() >= 2 && steps[0] == "as") {
        const auto id = static_cast<uid_t>(std::stoul(steps[1]));
        if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) {
            print("error as " + errorName(errno));
            return 1;
        }
        steps.erase(steps.begin(), steps.begin() + 2);
    }
    if (!steps.empty() && steps.front() == "open") {
        const int fd = ::open("/dev/vider", O_RDWR | O_CLOEXEC);
        print(fd < 0 ? "error open " + errorName(errno) : "open ok");
        if (fd >= 0) {
            ::close(fd);
        }
        return 0;
    }
    std::unique_ptr<FlrDriver> driver;
    try {
        driver = std::make_unique<FlrDriver>();
    } catch (const OxException& error) {
        print("error open " + error.message());
        return 1;
    }
    return run(*driver, steps);
}
