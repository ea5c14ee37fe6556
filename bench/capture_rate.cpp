// SPDX-License-Identifier: LGPL-2.1-or-later
// capture-rate: how many real changes per second the driver captures
// without losing one. A child process creates, writes and deletes files in
// a captured directory as fast as it can for a while; meanwhile this process
// drains the journal as a consumer would. Every change must come back once:
// three entries per file (create, write, delete), and no overflow entry.
//   vider-sim build-bench/bench/capture-rate [SECONDS] [BASE]

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <FlrDriver.h>
#include <vider_protocol.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Makes changes for `seconds`; reports how many files it went through on
// `report` (a pipe).
[[noreturn]] void makeChanges(const std::string& directory, double seconds, int report)
{
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    long files = 0;
    char name[64];
    while (Clock::now() < end) {
        for (int i = 0; i < 64; ++i, ++files) {
            std::snprintf(name, sizeof(name), "/f%ld", files);
            const std::string path = directory + name;
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) {
                ::_exit(1);
            }
            (void)!::write(fd, "x", 1);
            ::close(fd);
            ::unlink(path.c_str());
        }
    }
    (void)!::write(report, &files, sizeof(files));
    ::_exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    const std::string base = argc > 2 ? argv[2] : "/tmp";
    std::string pattern = base + "/capture-rate.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string directory = name.data();

    FlrDriver driver;
    void* buffer = nullptr;
    int capacity = 0;
    while (driver.getNextJournalEntry(buffer, capacity)) {
    }
    driver.startFS(directory.c_str(), 0);
    // Capture may cover the whole file system, where other processes make
    // changes too: only those in this directory are counted.
    const fsf_fid parent = driver.getFID(directory.c_str(), true);

    int report[2];
    if (::pipe(report) != 0) {
        return 1;
    }
    const auto started = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        makeChanges(directory, seconds, report[1]);
    }
    ::close(report[1]);

    long entries = 0;
    long overflows = 0;
    bool childDone = false;
    int status = 0;
    // Drain while the child works, then until the journal is empty.
    for (;;) {
        bool got = false;
        while (driver.getNextJournalEntry(buffer, capacity)) {
            got = true;
            vider_journal_entry header{};
            std::memcpy(&header, buffer, sizeof(header));
            if (header.kind == VIDER_ENTRY_OVERFLOW) {
                ++overflows;
            } else if (header.kind >= VIDER_ENTRY_CREATE && header.kind <= VIDER_ENTRY_DELETE &&
                       header.text_length >= 2 && header.data_length >= sizeof(vider_change) &&
                       static_cast<const char*>(buffer)[sizeof(header)] == 'f') {
                vider_change change{};
                std::memcpy(&change, static_cast<const char*>(buffer) + sizeof(header) + header.text_length,
                            sizeof(change));
                if (std::memcmp(&change.parent, parent.bytes, sizeof(change.parent)) == 0) {
                    ++entries;
                }
            }
        }
        if (childDone && !got) {
            break;
        }
        if (!childDone && ::waitpid(child, &status, WNOHANG) == child) {
            childDone = true;
        }
        if (!got && !childDone) {
            ::usleep(1000);
        }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    long files = 0;
    if (::read(report[0], &files, sizeof(files)) != static_cast<ssize_t>(sizeof(files))) {
        std::fprintf(stderr, "capture-rate: the changing process failed\n");
        return 1;
    }
    driver.stopFS(directory.c_str(), 0);
    while (driver.getNextJournalEntry(buffer, capacity)) {
    }
    std::free(buffer);
    ::rmdir(directory.c_str());

    const long changes = files * 3;
    std::printf("changes made       %ld in %.2f s by one process (%.0f per second)\n", changes, seconds,
                changes / seconds);
    std::printf("entries captured   %ld (%.0f per second, drained within %.2f s)\n", entries, entries / elapsed,
                elapsed);
    std::printf("lost               %ld, overflow entries %ld\n", changes - entries, overflows);
    return changes == entries && overflows == 0 ? 0 : 2;
}
