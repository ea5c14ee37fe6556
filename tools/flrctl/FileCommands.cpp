// SPDX-License-Identifier: LGPL-2.1-or-later
// Files by identifier: a path's identifier, a file's attributes and a link's
// text by identifier, and the detail statistics of one file.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "Commands.h"
#include "FileArguments.h"
#include "Identifiers.h"
#include "InputChecks.h"
#include "UsageError.h"

namespace flrctl {
namespace {

// A descriptor closed whatever happens after it was opened.
class Descriptor {
public:
    // Takes ownership of a descriptor straight from ::open's result, including -1 from a failed
    // open, so the caller can build it first and test get() afterwards.
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        // A failed open leaves -1 here; the test keeps close from being called on it.
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // Copying is refused so that two holders can never close the same descriptor twice.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Only the file-type bits are compared, so permission, setuid and sticky bits do not affect the
// match: mode 0100644 masks to S_IFREG and gives "regular". Any type outside the seven listed
// gives "unknown".
const char* typeName(mode_t mode)
{
    switch (mode & S_IFMT) {
    case S_IFREG: return "regular";
    case S_IFDIR: return "directory";
    case S_IFLNK: return "symlink";
    case S_IFCHR: return "char-device";
    case S_IFBLK: return "block-device";
    case S_IFIFO: return "fifo";
    case S_IFSOCK: return "socket";
    default: return "unknown";
    }
}

// Whole seconds since the epoch, shown as UTC: the driver's times have no
// finer resolution.
Field timeField(std::string header, std::string key, time_t seconds)
{
    // The buffer starts as "-" so that a time gmtime_r cannot break into parts still shows
    // something. A formatted time such as 1970-01-01T00:00:00Z takes 20 bytes plus the NUL, which
    // fits the 32 bytes.
    std::tm parts{};
    char shown[32] = "-";
    if (gmtime_r(&seconds, &parts) != nullptr) {
        std::strftime(shown, sizeof shown, "%Y-%m-%dT%H:%M:%SZ", &parts);
    }
    // The number keeps the raw seconds as a signed value, so a time before the epoch stays
    // negative rather than wrapping.
    return Field{std::move(header), std::move(key), static_cast<std::int64_t>(seconds), shown};
}

Field deviceField(std::string header, std::string key, dev_t device)
{
    // The number is the whole dev_t; the text splits it with major() and minor(), so major 8,
    // minor 1 shows as "8:1".
    return Field{std::move(header), std::move(key), static_cast<std::uint64_t>(device),
                 std::to_string(major(device)) + ":" + std::to_string(minor(device))};
}

// The driver looks the identifier up on --dir's file system and refuses one
// that names another (EXDEV); told here, with both numbers, before it is
// sent. A --dir that cannot be looked at is left to the open that follows.
void requireSameFileSystem(const fsf_fid& fid, const std::string& dir)
{
    struct stat attributes {};
    // A failed stat is not refused here: the action's open of the same path reports the error with
    // its errno.
    if (::stat(dir.c_str(), &attributes) != 0) {
        return;
    }
    // Compared with st_dev of --dir: an identifier recorded on 2049 with a --dir on 2050 is
    // refused as a usage error before the driver is opened.
    const std::uint64_t fidFs = fsIdOfFid(fid);
    if (fidFs != static_cast<std::uint64_t>(attributes.st_dev)) {
        throw UsageError("the identifier belongs to file system " + std::to_string(fidFs) + ", but --dir " + dir +
                         " is on file system " + std::to_string(attributes.st_dev) +
                         ": give a --dir on the file's own file system");
    }
}

// The arguments live in a shared struct because CLI11 writes into its fields during the parse,
// after this function has returned. The callback keeps the struct alive.
void addFid(CLI::App& app, Action& action)
{
    struct Arguments {
        std::string path;
        bool noFollow = false;
    };
    // The options bind references into this struct, and the callback holds the pointer, so the
    // fields stay valid until the parse is over.
    auto arguments = std::make_shared<Arguments>();
    CLI::App* command = addCommand(app, "fid", "Print the driver's identifier of the file at PATH",
                                   "flrctl fid /srv/data/a\n  flrctl fid --no-follow /srv/data/link");
    command->add_option("PATH", arguments->path, "the file")->type_name("PATH")->required();
    command->add_flag("--no-follow", arguments->noFollow, "identify a final symbolic link itself");
    // The callback runs after the options are filled. It checks them, then stores the action in
    // the caller's variable, which it captures by reference and which must outlive the parse.
    command->callback([arguments, &action] {
        // With --no-follow, follow is false, so the path is checked with lstat and a dangling link
        // is still accepted. The path must also fit the driver's path field.
        requireDriverPath(arguments->path, !arguments->noFollow);
        // The action captures copies, not the struct, so it depends only on what was checked here.
        action = [path = arguments->path, follow = !arguments->noFollow](FlrDriver& driver, Output& out) {
            const fsf_fid fid = driver.getFID(path.c_str(), follow);
            // FS_ID comes from the identifier itself, so the output can be given straight to
            // another command's --fs.
            out.record({textField("PATH", "path", path), numberField("FS_ID", "fs_id", fsIdOfFid(fid)),
                        fidField("FID", "fid", fid)});
            return 0;
        };
    });
}

// Unlike the other file commands, this one takes --dir and not --fs, because the lookup goes
// through an open descriptor on the file's file system.
void addStatFid(CLI::App& app, Action& action)
{
    struct Arguments {
        std::string fid;
        std::string dir;
    };
    auto arguments = std::make_shared<Arguments>();
    CLI::App* command =
        addCommand(app, "stat-fid", "Show the attributes of the file FID, looked up on the file system of --dir",
                   std::string(kFidExample) + "flrctl stat-fid $fid --dir /srv/data");
    command->add_option("FID", arguments->fid, "file identifier, as 'flrctl fid PATH' prints it")
        ->type_name("FID")
        ->required();
    command->add_option("--dir", arguments->dir, "any path on the file's file system")->type_name("PATH")->required();
    command->callback([arguments, &action] {
        // Each check throws UsageError in this order: the identifier's form first, then whether
        // --dir exists, then whether the two file systems agree.
        const fsf_fid fid = parseFid(arguments->fid);
        requireExistingPath(arguments->dir);
        requireSameFileSystem(fid, arguments->dir);
        action = [fid, dir = arguments->dir](FlrDriver& driver, Output& out) {
            // --dir is opened only when the action runs. The Descriptor closes it on every return
            // and on the throw below.
            const Descriptor descriptor(::open(dir.c_str(), O_RDONLY | O_CLOEXEC));
            if (descriptor.get() < 0) {
                throw std::runtime_error("cannot open " + dir + ": " + std::strerror(errno));
            }
            struct stat attributes {};
            // The attributes come back through the out-parameter. A result of -1 is reported as
            // type "gone" without attributes, and the command still exits 0.
            const int result = driver.openByFID(descriptor.get(), fid, &attributes);
            if (result == -1) {
                out.record({signedField("RESULT", "result", result), textField("TYPE", "type", "gone")});
                return 0;
            }
            out.record(
                {signedField("RESULT", "result", result), textField("TYPE", "type", typeName(attributes.st_mode)),
                 numberField("INO", "ino", attributes.st_ino),
                 Field{"MODE", "mode", attributes.st_mode,
                       [&] {
                           // The mode is shown as seven zero-padded octal digits, so a regular
                           // file with permissions rw-r--r-- shows as 0100644.
                           char octal[16];
                           std::snprintf(octal, sizeof octal, "%07o", attributes.st_mode);
                           return std::string(octal);
                       }()},
                 numberField("UID", "uid", attributes.st_uid), numberField("GID", "gid", attributes.st_gid),
                 signedField("SIZE", "size", attributes.st_size), numberField("NLINK", "nlink", attributes.st_nlink),
                 deviceField("RDEV", "rdev", attributes.st_rdev), deviceField("DEV", "dev", attributes.st_dev),
                 signedField("BLKSIZE", "blksize", attributes.st_blksize),
                 signedField("BLOCKS", "blocks", attributes.st_blocks),
                 timeField("ATIME", "atime", attributes.st_atim.tv_sec),
                 timeField("MTIME", "mtime", attributes.st_mtim.tv_sec),
                 timeField("CTIME", "ctime", attributes.st_ctim.tv_sec)});
            return 0;
        };
    });
}

// The help example takes the identifier with --no-follow, so it names the link itself rather than
// its target.
void addReadlink(CLI::App& app, Action& action)
{
    auto file = std::make_shared<FileArguments>();
    CLI::App* command = addCommand(app, "readlink", "Print the text of the symbolic link FID (empty: none)",
                                   "fid=$(flrctl --json fid --no-follow /srv/data/link | jq -r .fid)\n"
                                   "  flrctl readlink $fid");
    file->addTo(command);
    command->callback([file, &action] {
        const fsf_fid fid = parseFid(file->fid);
        // --fs wins when given. Unlike stat-fid, nothing here checks that it matches the
        // identifier's own file system.
        const std::uint64_t fsId = fsIdFor(file->fs, fid);
        action = [fsId, fid](FlrDriver& driver, Output& out) {
            const std::string target = driver.readLink(fsId, fid);
            out.record({numberField("FS_ID", "fs_id", fsId), fidField("FID", "fid", fid),
                        textField("TARGET", "target", target)});
            return 0;
        };
    });
}

// Gives "detail start" and "detail stop". Because of require_subcommand(1), a bare "detail" is a
// usage error, and only the callback of the chosen subcommand sets the action.
void addDetail(CLI::App& app, Action& action)
{
    CLI::App* detail = addCommand(app, "detail", "Start or stop the detail statistics of one file",
                                  std::string(kFidExample) + "flrctl detail start $fid");
    detail->require_subcommand(1);

    // Each subcommand has its own FileArguments, because both are registered at once and CLI11
    // binds each option to its own storage.
    auto startFile = std::make_shared<FileArguments>();
    CLI::App* start = addCommand(*detail, "start", "Start counting the writes injected for FID",
                                 std::string(kFidExample) + "flrctl detail start $fid");
    startFile->addTo(start);
    start->callback([startFile, &action] {
        const fsf_fid fid = parseFid(startFile->fid);
        const std::uint64_t fsId = fsIdFor(startFile->fs, fid);
        action = [fsId, fid](FlrDriver& driver, Output& out) {
            driver.startDetailStat(fsId, fid);
            out.record({numberField("FS_ID", "fs_id", fsId), fidField("FID", "fid", fid),
                        textField("DETAIL", "detail", "started")});
            return 0;
        };
    });

    auto stopFile = std::make_shared<FileArguments>();
    CLI::App* stop = addCommand(*detail, "stop", "Stop counting for FID; prints the bytes and the writes counted",
                                std::string(kFidExample) + "flrctl detail stop $fid");
    stopFile->addTo(stop);
    stop->callback([stopFile, &action] {
        const fsf_fid fid = parseFid(stopFile->fid);
        const std::uint64_t fsId = fsIdFor(stopFile->fs, fid);
        action = [fsId, fid](FlrDriver& driver, Output& out) {
            // Both counters start at zero and are filled through pointers by stopDetailStat.
            unsigned long long bytes = 0;
            int writes = 0;
            driver.stopDetailStat(fsId, fid, &bytes, &writes);
            out.record({numberField("FS_ID", "fs_id", fsId), fidField("FID", "fid", fid),
                        numberField("BYTES", "bytes", bytes), signedField("WRITES", "writes", writes)});
            return 0;
        };
    });
}

} // namespace

// All four register against the same action variable. Whichever subcommand the command line picks
// is the one that sets it.
void addFileCommands(CLI::App& app, Action& action)
{
    addFid(app, action);
    addStatFid(app, action);
    addReadlink(app, action);
    addDetail(app, action);
}

} // namespace flrctl
