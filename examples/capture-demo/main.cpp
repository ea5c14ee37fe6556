// SPDX-License-Identifier: LGPL-2.1-or-later
// capture-demo: what a program built on libflrdriver sees of real changes.
// It captures the file system of a fresh directory, makes a few changes in
// it, injects a snapshot record, prints the journal that results and stops
// capture. Run it where /dev/vider answers: under vider-sim, or on a
// machine with the driver.
//
//   capture-demo [BASE]     the fresh directory is made under BASE (/tmp)

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <FlrDriver.h>
#include <vider_protocol.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* kindName(std::uint32_t kind)
{
    switch (kind) {
    case VIDER_ENTRY_CAPTURE_START: return "capture-start";
    case VIDER_ENTRY_CAPTURE_STOP: return "capture-stop";
    case VIDER_ENTRY_NOOP: return "noop";
    case VIDER_ENTRY_SNAP: return "snap";
    case VIDER_ENTRY_STUB: return "stub";
    case VIDER_ENTRY_UNSTUB: return "unstub";
    case VIDER_ENTRY_TWRITE: return "twrite";
    case VIDER_ENTRY_CREATE: return "create";
    case VIDER_ENTRY_WRITE: return "write";
    case VIDER_ENTRY_ATTRIB: return "attrib";
    case VIDER_ENTRY_RENAME: return "rename";
    case VIDER_ENTRY_DELETE: return "delete";
    case VIDER_ENTRY_ACCESS: return "access";
    case VIDER_ENTRY_OVERFLOW: return "overflow";
    default: return "unknown";
    }
}

std::string describeFid(const vider_fid& fid)
{
    // An entry that names no file has no handle words and shows as "-" in the FILE column.
    if (fid.handle_words == 0) {
        return "-";
    }
    char text[64];
    // Only the handle type and the first three handle words are printed, in hex; snprintf cuts the
    // text to fit the 64-byte buffer.
    std::snprintf(text, sizeof(text), "%u:%x.%x.%x", fid.handle_type, fid.handle[0], fid.handle[1], fid.handle[2]);
    return text;
}

// One line per entry: sequence, kind, file system, file, what it names.
void printEntry(const unsigned char* bytes)
{
    // The header is copied out rather than cast in place, so the journal buffer's bytes need no
    // particular alignment.
    vider_journal_entry header{};
    std::memcpy(&header, bytes, sizeof(header));
    // The entry's text follows the header directly and is read by its length, text_length, so it
    // needs no terminating NUL.
    const char* text = reinterpret_cast<const char*>(bytes + sizeof(header));
    std::string what(text, header.text_length);
    // A change record follows the text only for the kinds from CREATE to ACCESS, and only when
    // data_length is exactly its size; any other entry keeps its bare text.
    if (header.kind >= VIDER_ENTRY_CREATE && header.kind <= VIDER_ENTRY_ACCESS &&
        header.data_length == sizeof(vider_change)) {
        vider_change change{};
        std::memcpy(&change, bytes + sizeof(header) + header.text_length, sizeof(change));
        // The old name's length is clamped to the text so substr cannot throw: for the text
        // "a.txtb.txt" with name_length 5, a rename prints "a.txt -> b.txt".
        const std::size_t oldLength = change.name_length <= what.size() ? change.name_length : what.size();
        what = header.kind == VIDER_ENTRY_RENAME ? what.substr(0, oldLength) + " -> " + what.substr(oldLength) : what;
        if ((change.flags & VIDER_CHANGE_DIRECTORY) != 0) {
            what += "/";
        }
    } else if (header.kind == VIDER_ENTRY_SNAP || header.kind == VIDER_ENTRY_OVERFLOW) {
        // Snapshot and overflow entries carry a number in value, which is appended to the name.
        what += " (value " + std::to_string(header.value) + ")";
    }
    std::printf("%-5llu %-14s %-8llu %-22s %s\n", static_cast<unsigned long long>(header.sequence),
                kindName(header.kind), static_cast<unsigned long long>(header.fs_id), describeFid(header.fid).c_str(),
                what.c_str());
}

void writeFile(const std::string& path, const char* content)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, content, std::strlen(content)) < 0) {
        std::perror(path.c_str());
    }
    if (fd >= 0) {
        ::close(fd);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::string base = argc > 1 ? argv[1] : "/tmp";
    const std::string pattern = base + "/capture-demo.XXXXXX";
    // mkdtemp rewrites its argument in place, so the pattern is copied into a writable,
    // NUL-terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        std::fprintf(stderr, "capture-demo: cannot make a directory under %s: %s\n", base.c_str(), std::strerror(errno));
        return 1;
    }
    const std::string directory = name.data();
    // st_dev is printed as the file system's id and passed to injectSNAP.
    struct stat st {};
    ::stat(directory.c_str(), &st);

    void* buffer = nullptr;
    int capacity = 0;
    int status = 0;
    try {
        FlrDriver driver;
        // Draining first leaves only this run's entries for the table; buffer and capacity are
        // reused, and the library grows them, for every later read.
        while (driver.getNextJournalEntry(buffer, capacity)) {
            // Entries from before this run are not this demo's.
        }
        std::printf("capturing the file system of %s (fs_id %llu)\n", directory.c_str(),
                    static_cast<unsigned long long>(st.st_dev));
        // Capture starts before any change, so each change below is journaled.
        driver.startFS(directory.c_str(), 0);

        const std::string report = directory + "/report.txt";
        writeFile(report, "first draft\n");
        ::rename(report.c_str(), (directory + "/report-final.txt").c_str());
        ::chmod((directory + "/report-final.txt").c_str(), 0600);
        ::mkdir((directory + "/archive").c_str(), 0755);
        writeFile(directory + "/scratch.tmp", "x");
        ::unlink((directory + "/scratch.tmp").c_str());

        unsigned long long sequence = 0;
        // The snapshot record is injected while capture is still on, after the changes.
        driver.injectSNAP(st.st_dev, "demo snapshot", 1, &sequence);
        driver.stopFS(directory.c_str(), 0);

        std::printf("\n%-5s %-14s %-8s %-22s %s\n", "SEQ", "KIND", "FS", "FILE", "NAME");
        // After stopFS the loop reads everything that is pending, including the capture-stop entry
        // if the driver journals one.
        while (driver.getNextJournalEntry(buffer, capacity)) {
            printEntry(static_cast<const unsigned char*>(buffer));
        }
    } catch (const OxException& error) {
        std::fprintf(stderr, "capture-demo: %s (code %d)\n", error.what(), error.code());
        status = 1;
    }
    // The journal buffer is freed on both the normal and the exception path.
    std::free(buffer);
    // remove ignores a name that is already gone, so listing scratch.tmp also covers a run where
    // the unlink above was not reached; the directory is emptied before rmdir.
    for (const char* left : {"/report-final.txt", "/archive", "/scratch.tmp"}) {
        ::remove((directory + left).c_str());
    }
    ::rmdir(directory.c_str());
    return status;
}
