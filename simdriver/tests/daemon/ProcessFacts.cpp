// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ProcessFacts.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace vidersim::test {

std::size_t descriptorCount(pid_t pid, const std::string& kind)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/fd";
    DIR* directory = ::opendir(path.c_str());
    // A process that has ended or whose fd directory is unreadable counts as 0.
    if (directory == nullptr) {
        return 0;
    }
    std::size_t count = 0;
    while (const dirent* entry = ::readdir(directory)) {
        // Skips "." and ".."; every other entry is a descriptor number.
        if (entry->d_name[0] == '.') {
            continue;
        }
        // The zeroed buffer supplies the terminator, since `readlinkat` writes none; at most 255
        // bytes are read, so longer targets are compared by their prefix.
        char target[256] = {};
        // With no `kind`, every entry counts and no link is read; otherwise `rfind(kind, 0)` tests
        // that the target starts with `kind`.
        if (kind.empty() ||
            (::readlinkat(::dirfd(directory), entry->d_name, target, sizeof target - 1) > 0 &&
             std::string(target).rfind(kind, 0) == 0)) {
            ++count;
        }
    }
    ::closedir(directory);
    return count;
}

namespace {

template <typename Reached>
bool awaitDescriptors(pid_t pid, std::chrono::milliseconds limit, const std::string& kind, Reached reached)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The count is checked before any sleep, so a count already reached returns at once; then it
    // is checked every 20 ms until the deadline.
    while (!reached(descriptorCount(pid, kind))) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace

bool awaitDescriptorCount(pid_t pid, std::size_t count, std::chrono::milliseconds limit, const std::string& kind)
{
    return awaitDescriptors(pid, limit, kind, [count](std::size_t held) { return held == count; });
}

bool awaitDescriptorCountAtLeast(pid_t pid, std::size_t count, std::chrono::milliseconds limit)
{
    return awaitDescriptors(pid, limit, "", [count](std::size_t held) { return held >= count; });
}

long cpuTicks(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command name may hold spaces and parentheses: fields are counted
    // from the last ')', after which come state (3) ... utime (14), stime (15).
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream fields(line.substr(close + 1));
    std::string skipped;
    // Skips fields 3 through 13 (11 words), so the next two reads are utime and stime.
    for (int field = 3; field < 14; ++field) {
        fields >> skipped;
    }
    long user = -1;
    long system = -1;
    fields >> user >> system;
    // A failed read, such as a process that has ended or a short line, gives -1.
    return fields ? user + system : -1;
}

std::string descriptorLimitLine(pid_t pid)
{
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);) {
        if (line.rfind("Max open files", 0) == 0) {
            std::istringstream words(line);
            std::string squeezed;
            for (std::string word; words >> word;) {
                // Collapses the column padding to single spaces, keeping the words in order.
                squeezed += (squeezed.empty() ? "" : " ") + word;
            }
            return squeezed;
        }
    }
    // "" when there is no such line or the file cannot be read.
    return "";
}

} // namespace vidersim::test
