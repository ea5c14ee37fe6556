// SPDX-License-Identifier: LGPL-2.1-or-later
#include "CaptureTestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "FileIdentity.h"
#include "PathIndex.h"

namespace vidersim::test {

namespace {

// Changes are queued by the system call that makes them, so a few reads
// get everything: one for the changes, one more for a rename's first half
// held back, one to see that nothing follows.
constexpr int kReadsPerCollection = 3;

// For example, with root "/tmp/t", "/tmp/t" gives ".", "/tmp/t/d/e" gives "d/e" (root and the '/'
// after it stripped), a path elsewhere stays as it is, and an empty path gives "?".
std::string relativeDirectory(const std::string& path, const std::string& root)
{
    if (path == root) {
        return ".";
    }
    if (isWithin(path, root)) {
        return path.substr(root.size() + 1);
    }
    return path.empty() ? "?" : path;
}

} // namespace

const char* nameOf(Mechanism mechanism)
{
    // Any value other than Inotify is named "fanotify".
    return mechanism == Mechanism::Inotify ? "inotify" : "fanotify";
}

const char* nameOf(Actor actor)
{
    return actor == Actor::ThisProcess ? "ThisProcess" : "ChildProcess";
}

void PrintTo(Mechanism mechanism, std::ostream* out)
{
    *out << nameOf(mechanism);
}

void PrintTo(Actor actor, std::ostream* out)
{
    *out << nameOf(actor);
}

const char* kindName(std::uint32_t kind)
{
    // Unknown kinds are named "?" rather than failing.
    switch (kind) {
    case VIDER_ENTRY_CREATE:
        return "CREATE";
    case VIDER_ENTRY_WRITE:
        return "WRITE";
    case VIDER_ENTRY_ATTRIB:
        return "ATTRIB";
    case VIDER_ENTRY_RENAME:
        return "RENAME";
    case VIDER_ENTRY_DELETE:
        return "DELETE";
    case VIDER_ENTRY_ACCESS:
        return "ACCESS";
    case VIDER_ENTRY_OVERFLOW:
        return "OVERFLOW";
    default:
        return "?";
    }
}

std::unique_ptr<CaptureSource> makeCapture(Mechanism mechanism, std::string& whyNot)
{
    int error = 0;
    std::unique_ptr<CaptureSource> source =
        mechanism == Mechanism::Inotify ? makeInotifyCapture(error) : makeFanotifyCapture(error);
    if (!source) {
        // The makers leave a negative errno in `error`, hence strerror(-error).
        whyNot = std::string(nameOf(mechanism)) + " cannot run here: " + std::strerror(-error);
    }
    return source;
}

std::vector<ChangeEvent> readChanges(CaptureSource& source, const std::string& directory)
{
    std::vector<ChangeEvent> all;
    // Every read appends to `all`, so nothing from an earlier round is lost.
    for (int round = 0; round < kReadsPerCollection; ++round) {
        source.read(all);
    }
    std::vector<ChangeEvent> mine;
    for (ChangeEvent& change : all) {
        // Overflows are kept whatever their directory, and a rename counts if either its old or
        // its new directory lies within `directory`.
        if (change.kind == VIDER_ENTRY_OVERFLOW || isWithin(change.directoryPath, directory) ||
            (change.kind == VIDER_ENTRY_RENAME && isWithin(change.newDirectoryPath, directory))) {
            mine.push_back(std::move(change));
        }
    }
    return mine;
}

namespace {

const std::string* nameOfDirectory(const vider_fid& fid, const DirectoryNames& directories)
{
    // Linear search; the first entry with an equal identifier wins.
    for (const auto& directory : directories) {
        if (sameIdentifier(directory.second, fid)) {
            return &directory.first;
        }
    }
    return nullptr;
}

std::string relativeName(const vider_fid& fid, const DirectoryNames& directories)
{
    const std::string* name = nameOfDirectory(fid, directories);
    if (name == nullptr) {
        return "?";
    }
    // The root's entry is the empty name, shown as ".".
    return name->empty() ? std::string(".") : *name;
}

} // namespace

std::vector<ChangeEvent> readChangesIn(CaptureSource& source, const DirectoryNames& directories)
{
    std::vector<ChangeEvent> all;
    for (int round = 0; round < kReadsPerCollection; ++round) {
        source.read(all);
    }
    std::vector<ChangeEvent> mine;
    for (ChangeEvent& change : all) {
        // Same filter as readChanges, but matching directory identifiers instead of paths.
        if (change.kind == VIDER_ENTRY_OVERFLOW || nameOfDirectory(change.parent, directories) != nullptr ||
            (change.kind == VIDER_ENTRY_RENAME && nameOfDirectory(change.newParent, directories) != nullptr)) {
            mine.push_back(std::move(change));
        }
    }
    return mine;
}

namespace {

// "KIND dir/name[ -> dir/new-name][/]", whatever names a change's directories:
// `directoryOf(false)` its directory, `directoryOf(true)` a rename's new one.
template <typename DirectoryOf>
std::string describeWith(const ChangeEvent& change, const DirectoryOf& directoryOf)
{
    std::string text = kindName(change.kind);
    // An overflow names no file, so only its kind is given.
    if (change.kind == VIDER_ENTRY_OVERFLOW) {
        return text;
    }
    // For example, a create of "f" in the root gives "CREATE ./f".
    text += " " + directoryOf(false) + "/" + change.name;
    if (change.kind == VIDER_ENTRY_RENAME) {
        text += " -> " + directoryOf(true) + "/" + change.newName;
    }
    // The "/" goes after the whole text, so a renamed directory reads "RENAME ./d -> ./n/".
    if (change.directory) {
        text += "/";
    }
    return text;
}

} // namespace

std::string describeByIdentity(const ChangeEvent& change, const DirectoryNames& directories)
{
    return describeWith(change, [&](bool newSide) {
        return relativeName(newSide ? change.newParent : change.parent, directories);
    });
}

std::string describe(const ChangeEvent& change, const std::string& root)
{
    return describeWith(change, [&](bool newSide) {
        return relativeDirectory(newSide ? change.newDirectoryPath : change.directoryPath, root);
    });
}

std::string caseName(const char* what)
{
    std::string name = what;
    for (char& ch : name) {
        // The cast avoids passing a negative char to isalnum; for example, "new file renamed
        // twice" becomes "new_file_renamed_twice".
        ch = std::isalnum(static_cast<unsigned char>(ch)) != 0 ? ch : '_';
    }
    return name;
}

bool runAs(Actor actor, const std::function<bool()>& change)
{
    if (actor == Actor::ThisProcess) {
        return change();
    }
    // Output still buffered would be written twice, once by the child.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    // A failed fork counts as a failed change.
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        ::_exit(change() ? 0 : 1);
    }
    int status = 0;
    pid_t reaped = -1;
    // Retried while interrupted by a signal.
    do {
        reaped = ::waitpid(child, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    // A child killed by a signal, or exiting nonzero, is a failure.
    return reaped == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::uint64_t fileSystemOf(const std::string& path)
{
    struct stat st {};
    // st_dev is 0 when stat fails.
    return ::stat(path.c_str(), &st) == 0 ? st.st_dev : 0;
}

bool createFile(const std::string& path)
{
    // Opened read-only: a descriptor opened for writing reports a write when
    // it is closed.
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDONLY | O_CLOEXEC, 0600);
    // O_EXCL makes this fail on an existing file; a failed close is also a failure.
    return fd >= 0 && ::close(fd) == 0;
}

bool writeFile(const std::string& path, const std::string& text)
{
    // Without O_CREAT or O_TRUNC the file must exist, and the text overwrites its start without
    // shortening it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // A short write is a failure; the descriptor is still closed.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return ::close(fd) == 0 && written;
}

bool readFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char byte = 0;
    // Only a read that returns data is reported as an access.
    const bool read = ::read(fd, &byte, 1) == 1;
    return ::close(fd) == 0 && read;
}

} // namespace vidersim::test
