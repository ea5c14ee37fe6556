// SPDX-License-Identifier: LGPL-2.1-or-later
#include "RefusalText.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <vider_protocol.h>

namespace flrctl {
namespace {

// The marker that follows the command name in the library's message. commandOf cuts the message at
// its first occurrence, so "FLR_STAT_FS ioctl() failed: ..." gives "FLR_STAT_FS".
constexpr std::string_view kIoctlFailed = " ioctl() failed";
constexpr std::string_view kOpenFailed = "Failed to open ";

// "FLR_START_FS" from "FLR_START_FS ioctl() failed: ...", or empty when the
// message is not a refused command's (the device's open failure).
std::string commandOf(const std::string& message)
{
    // If the message starts with the marker, end is 0 and the command is empty as well, the same
    // as when the marker is absent.
    const std::size_t end = message.find(kIoctlFailed);
    return end == std::string::npos ? std::string() : message.substr(0, end);
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    // substr clamps its count to the text's length, so a text shorter than the prefix compares
    // unequal instead of throwing.
    return text.substr(0, prefix.size()) == prefix;
}

// Compares exactly and with case, so only a full command name matches.
bool isCommand(const std::string& command, std::initializer_list<std::string_view> names)
{
    for (const std::string_view name : names) {
        if (command == name) {
            return true;
        }
    }
    return false;
}

// Commands that name a file system by its identifier or by a path on it.
bool namesFileSystem(const std::string& command)
{
    return isCommand(command, {"FLR_START_FS", "FLR_STOP_FS_EXT", "FLR_STAT_FS", "FLR_DC_ENABLE_ATIME",
                               "FLR_FLUSH_DC_ATTRS", "FLR_ADD_EXCLUSION"});
}

// Commands that name a file by its identifier.
bool namesFile(const std::string& command)
{
    return isCommand(command, {"FLR_INJECT_STUB", "FLR_INJECT_UNSTUB", "FLR_INJECT_TWRITE", "FLR_OPEN_BY_FID",
                               "FLR_READLINK", "FLR_START_DETAIL_STAT", "FLR_STOP_DETAIL_STAT"});
}

// Where the missing device is served from: the simulated driver's interposer
// is loaded when flrctl runs under vider-sim.
bool underSimulatedDriver()
{
    const char* preload = std::getenv("LD_PRELOAD");
    // LD_PRELOAD may list several libraries, so the name is searched for anywhere in the list, not
    // matched whole.
    return preload != nullptr && std::strstr(preload, "vider-preload") != nullptr;
}

} // namespace

std::string driverReason(FlrDriver* driver, const OxException& failure)
{
    const std::string command = commandOf(failure.message());
    // Nothing is asked of the driver when the device never opened, when the message names no
    // command, or when the code is not a positive error number. Nothing is asked when the failing
    // command is FLR_GET_LAST_ERROR itself either, since asking would repeat that same call.
    if (driver == nullptr || command.empty() || command == "FLR_GET_LAST_ERROR" || failure.code() <= 0) {
        return {};
    }
    int code = 0;
    std::string text;
    bool refused = false;
    try {
        // If this throws, the catch below returns empty, so the original failure is still printed
        // without a reason.
        driver->getLastError(&code, &text, &refused);
    } catch (const OxException&) {
        return {};
    }
    // The driver's text is "COMMAND: reason", or "COMMAND: error N" when it
    // had no reason to give, which says no more than the code.
    const std::string prefix = command + ": ";
    // All three checks must hold. For example, a FLR_STOP_FS_EXT failure with code EINVAL takes
    // the driver's "FLR_STOP_FS_EXT: not captured" and keeps "not captured"; a record holding
    // another command's name or another code gives nothing.
    if (!refused || code != failure.code() || !startsWith(text, prefix)) {
        return {};
    }
    std::string reason = text.substr(prefix.size());
    // Text like "FLR_STAT_FS: error 22" leaves "error 22", which repeats the code and is dropped.
    if (reason.empty() || startsWith(reason, "error ")) {
        return {};
    }
    return reason;
}

std::string refusalMeaning(const std::string& command, int code)
{
    switch (code) {
    case -1:
        // Code -1 means the device's open failure only when no command was parsed. A command that
        // failed with -1 gets no extra meaning.
        if (!command.empty()) {
            return {};
        }
        if (underSimulatedDriver()) {
            // The socket's name is added only when VIDER_SOCKET is set.
            const char* socket = std::getenv("VIDER_SOCKET");
            return std::string("no daemon of the simulated driver answers") +
                   (socket != nullptr ? std::string(" on VIDER_SOCKET=") + socket : std::string()) +
                   ": run flrctl under vider-sim, which starts one, or start one with 'viderd --detach'";
        }
        return "no driver is loaded: load the kernel driver, or run flrctl under the simulated driver, as in "
               "'vider-sim flrctl COMMAND ...'";
    case EALREADY:
        if (command == "FLR_START_FS") {
            return "the file system is already being captured ('flrctl status PATH' shows it); stop it with "
                   "'flrctl capture stop' before starting it again";
        }
        return "that is already done";
    case EBUSY:
        if (command == "FLR_START_DETAIL_STAT") {
            return "statistics for this file are already running; 'flrctl detail stop FID' ends them and "
                   "prints what they counted";
        }
        return "the driver is busy with the same object for another request; try again once that is over";
    case ENOSPC:
        return "the driver's journal is full: read the pending entries with 'flrctl journal' to make room, "
               "then try again";
    case EXDEV:
        // Only the commands that take a file identifier get the hint about the identifier's file
        // system. Any other command reads the refusal as a mismatch between a path and an
        // identifier.
        if (namesFile(command)) {
            return "the identifier belongs to another file system than the one the command looked on; give "
                   "a path (--dir) or --fs on the file's own file system (the first 8 bytes of FID)";
        }
        return "the path and the identifier are on different file systems";
    case EINVAL:
        if (command == "FLR_STOP_FS_EXT") {
            return "the file system is not being captured, or the identifier names no file system the driver "
                   "knows ('flrctl status' tells which)";
        }
        if (command == "FLR_STOP_DETAIL_STAT") {
            return "statistics were not started for this file ('flrctl detail start FID' starts them)";
        }
        if (command == "FLR_INJECT_TWRITE") {
            // The limit comes from the protocol header, so the text follows
            // VIDER_TWRITE_MAX_LENGTH if it changes.
            return "the data block is longer than the driver takes (" +
                   std::to_string(VIDER_TWRITE_MAX_LENGTH) + " bytes)";
        }
        if (command == "FLR_READLINK") {
            return "the file is not a symbolic link";
        }
        return "the driver does not take one of the values this command sent";
    case ENOENT:
        // This test comes before the path test below. FLR_STAT_FS and FLR_STOP_FS_EXT also pass
        // namesFileSystem, so this order is what gives them the unknown-identifier meaning, while
        // FLR_START_FS falls through to the path meaning.
        if (namesFile(command) || command == "FLR_STAT_FS" || command == "FLR_STOP_FS_EXT") {
            return "no file system with that identifier is known to the driver: it learns of one when a path "
                   "on it is first given (capture start, status, fid)";
        }
        if (namesFileSystem(command) || command == "FLR_GET_FID") {
            return "the driver cannot find the path; a relative path is resolved by the driver";
        }
        // For ENOENT from any other command, the system's own text is left as it is.
        return {};
    case ESTALE:
        return "the file is gone, or the identifier was not handed out by this driver";
    case ENAMETOOLONG:
        return "the path does not fit the driver's path field";
    case EACCES:
    // EACCES falls through, so both codes get the same text.
    case EPERM:
        return "the driver refuses this to the user flrctl runs as";
    default: return {};
    }
}

std::string refusalText(const OxException& failure, const std::string& reason)
{
    // First line: the library's message, with the driver's reason in parentheses when there is
    // one.
    std::string text = "flrctl: " + failure.message();
    if (!reason.empty()) {
        text += " (" + reason + ")";
    }
    // Second line: the failing function and the numeric code, then the symbolic name and the plain
    // meaning when they exist.
    text += "\nflrctl: " + failure.function() + ", code " + std::to_string(failure.code());
    // strerrorname_np is a GNU extension that returns null for a number that names no error, such
    // as -1. In that case the name is left off.
    if (const char* name = strerrorname_np(failure.code()); name != nullptr) {
        text += std::string(" ") + name;
    }
    // The command is parsed again from the same message, so the meaning here matches the command
    // that driverReason checked.
    if (const std::string meaning = refusalMeaning(commandOf(failure.message()), failure.code());
        !meaning.empty()) {
        text += ": " + meaning;
    }
    return text + "\n";
}

} // namespace flrctl
