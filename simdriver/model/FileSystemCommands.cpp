// SPDX-License-Identifier: LGPL-2.1-or-later
// Capture start, stop and status, and the per-file-system settings:
// access-time recording and exclusions.

#include <sys/vfs.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "CanonicalPath.h"
#include "ChangeJournal.h"
#include "CommandHandlers.h"
#include "PseudoFileSystems.h"

namespace vidersim {

namespace {

// The file system a path field names (the final link followed), made known
// if `remember`; null when it is not known and not to be remembered.
int fileSystemOfField(ModelState& model, const char* field, bool remember, FileSystem*& fileSystem,
                      ResolvedPath& resolved, CommandCall& call)
{
    // Cleared first, so every early return leaves it null.
    fileSystem = nullptr;
    // Resolution errors come back already explained in call.
    if (const int error = resolvePathField(field, VIDER_PATH_SIZE, true, resolved, call); error != 0) {
        return error;
    }
    // Lookup only: find gives null for a file system that is not known, and the caller decides how
    // to refuse.
    if (!remember) {
        fileSystem = model.fileSystems.find(resolved.status.st_dev);
        return 0;
    }
    // Makes the file system known and keeps a descriptor on it. This is the only branch that can
    // add to model.fileSystems.
    return model.fileSystems.remember(resolved, true, fileSystem);
}

// A capture start or stop entry, carrying the path as the caller gave it.
EntryContent captureEntry(std::uint32_t kind, const FileSystem& fileSystem, std::int32_t options, const char* path)
{
    // The options are stored sign-extended into the 64-bit value, so -1 becomes all ones. strnlen
    // stops at VIDER_PATH_SIZE, so a field without a terminator is cut there.
    EntryContent entry;
    entry.kind = kind;
    entry.fsId = fileSystem.id;
    entry.value = static_cast<std::uint64_t>(static_cast<std::int64_t>(options));
    entry.text.assign(path, ::strnlen(path, VIDER_PATH_SIZE));
    return entry;
}

int notKnown(std::uint64_t fsId, CommandCall& call)
{
    return call.refuse(ENOENT, "no file system %llu is known", static_cast<unsigned long long>(fsId));
}

} // namespace

// Order: resolve, reject pseudo file systems, make known, refuse a second start, watch, journal
// the start, and only then mark capturing. Any failure leaves the flags as they were.
int startCapture(ModelState& model, void* record, CommandCall& call)
{
    const auto& args = *static_cast<const flr_start_fs_args*>(record);
    ResolvedPath resolved;
    if (const int error = resolvePathField(args.path, sizeof(args.path), true, resolved, call); error != 0) {
        return error;
    }
    struct statfs type {};
    if (::statfs(resolved.lookup.c_str(), &type) != 0) {
        const int error = errno;
        return call.refuse(error, "cannot resolve %s", args.path);
    }
    // Pseudo file systems are refused before remember, so they never become known.
    if (isPseudoFileSystem(type.f_type)) {
        return call.refuse(VIDER_ERR_CANNOT_CAPTURE, "%s is on the pseudo file system %s", args.path,
                           fileSystemTypeName(type.f_type).c_str());
    }
    FileSystem* fileSystem = nullptr;
    if (const int error = model.fileSystems.remember(resolved, true, fileSystem); error != 0) {
        return error;
    }
    if (fileSystem->capturing) {
        return call.refuse(EALREADY, "file system %llu is already captured",
                           static_cast<unsigned long long>(fileSystem->id));
    }
    // Without a capture backend, only the model's state changes.
    if (model.capture) {
        const int error = model.capture->watch(fileSystem->id, canonicalPath(resolved.lookup), fileSystem->atime);
        if (error < 0) {
            return call.refuse(-error, "cannot watch %s: %s", args.path, std::strerror(-error));
        }
    }
    // add returns 0 when the entry does not fit. The watch is then undone, so a refused start
    // leaves nothing watched.
    if (model.journal.add(captureEntry(VIDER_ENTRY_CAPTURE_START, *fileSystem, args.options, args.path)) == 0) {
        if (model.capture) {
            model.capture->unwatch(fileSystem->id);
        }
        return call.refuse(ENOSPC, "the journal is full");
    }
    // Set only after every step has succeeded.
    fileSystem->capturing = true;
    fileSystem->options = args.options;
    return 0;
}

int stopCapture(ModelState& model, void* record, CommandCall& call)
{
    const auto& args = *static_cast<const flr_stop_fs_ext_args*>(record);
    FileSystem* fileSystem = nullptr;
    ResolvedPath resolved;
    // A non-empty path takes precedence over fs_id, and it does not make an unknown file system
    // known.
    if (args.path[0] != '\0') {
        if (const int error = fileSystemOfField(model, args.path, false, fileSystem, resolved, call); error != 0) {
            return error;
        }
    } else {
        fileSystem = model.fileSystems.find(args.fs_id);
    }
    // An unknown file system and one not capturing get the same refusal.
    if (fileSystem == nullptr || !fileSystem->capturing) {
        return call.refuse(EINVAL, "the file system is not being captured");
    }
    // Changes made before the stop come before its entry.
    journalCapturedChanges(model);
    // If the stop entry cannot be queued, capture stays on and the watch stays in place.
    if (model.journal.add(captureEntry(VIDER_ENTRY_CAPTURE_STOP, *fileSystem, args.options, args.path)) == 0) {
        return call.refuse(ENOSPC, "the journal is full");
    }
    fileSystem->capturing = false;
    if (model.capture) {
        model.capture->unwatch(fileSystem->id);
    }
    return 0;
}

int statFileSystem(ModelState& model, void* record, CommandCall& call)
{
    auto& args = *static_cast<flr_stat_fs_args*>(record);
    FileSystem* fileSystem = nullptr;
    ResolvedPath resolved;
    // A path makes the file system known, so a new one reports state 0. With only fs_id, an
    // unknown id is refused with ENOENT.
    if (args.path[0] != '\0') {
        if (const int error = fileSystemOfField(model, args.path, true, fileSystem, resolved, call); error != 0) {
            return error;
        }
    } else {
        fileSystem = model.fileSystems.find(args.fs_id);
    }
    if (fileSystem == nullptr) {
        return notKnown(args.fs_id, call);
    }
    // Written back into the caller's record: 1 while capturing, else 0.
    args.state = fileSystem->capturing ? 1 : 0;
    return 0;
}

int enableAccessTime(ModelState& model, void* record, CommandCall& call)
{
    const auto& args = *static_cast<const flr_dc_enable_atime_args*>(record);
    // Only 0 and 1 are accepted; any other value is refused before the file system is touched.
    if (args.enable != 0 && args.enable != 1) {
        return call.refuse(EINVAL, "enable is %d, not 0 or 1", args.enable);
    }
    FileSystem* fileSystem = nullptr;
    ResolvedPath resolved;
    if (const int error = fileSystemOfField(model, args.path, true, fileSystem, resolved, call); error != 0) {
        return error;
    }
    const bool enable = args.enable == 1;
    // Reads queued before the change are judged by the setting they were
    // made under, not by the new one.
    journalCapturedChanges(model);
    // The live watch changes only when capturing under a backend and the value really changes.
    // Otherwise the setting is just stored.
    if (fileSystem->capturing && model.capture && fileSystem->atime != enable) {
        if (const int error = model.capture->setAccess(fileSystem->id, enable); error < 0) {
            return call.refuse(-error, "cannot change the reporting of reads: %s", std::strerror(-error));
        }
    }
    // Stored even when not capturing, because startCapture hands fileSystem->atime to watch.
    fileSystem->atime = enable;
    return 0;
}

int addExclusion(ModelState& model, void* record, CommandCall& call)
{
    const auto& args = *static_cast<const flr_add_exclusion_args*>(record);
    if (args.kind != VIDER_EXCLUSION_KIND) {
        return call.refuse(EINVAL, "exclusion kind %u is unknown", args.kind);
    }
    FileSystem* fileSystem = nullptr;
    ResolvedPath resolved;
    if (const int error = fileSystemOfField(model, args.path, true, fileSystem, resolved, call); error != 0) {
        return error;
    }
    // Changes queued before the exclusion was added are not excluded.
    journalCapturedChanges(model);
    // The counter stops at the uint32 maximum. It also counts repeated paths, whereas
    // excludedPaths keeps each canonical path once.
    if (fileSystem->exclusions < std::numeric_limits<std::uint32_t>::max()) {
        ++fileSystem->exclusions;
    }
    std::string excluded = canonicalPath(resolved.lookup);
    for (const std::string& known : fileSystem->excludedPaths) {
        if (known == excluded) {
            return 0;
        }
    }
    fileSystem->excludedPaths.push_back(std::move(excluded));
    return 0;
}

int flushSettings(ModelState& model, void* record, CommandCall& call)
{
    auto& args = *static_cast<flr_flush_dc_attrs_args*>(record);
    FileSystem* fileSystem = nullptr;
    ResolvedPath resolved;
    if (const int error = fileSystemOfField(model, args.path, true, fileSystem, resolved, call); error != 0) {
        return error;
    }
    // The exclusion count sits above VIDER_SETTINGS_EXCLUSIONS_SHIFT, with the atime flag OR'd in.
    // For example, 2 exclusions with atime on gives (2 << shift) | VIDER_SETTINGS_ATIME.
    args.result = static_cast<std::uint64_t>(fileSystem->exclusions) << VIDER_SETTINGS_EXCLUSIONS_SHIFT;
    if (fileSystem->atime) {
        args.result |= VIDER_SETTINGS_ATIME;
    }
    return 0;
}

} // namespace vidersim
