// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ChangeJournal.h"

#include <cstring>
#include <vector>

#include "CanonicalPath.h"
#include "FileIdentity.h"

namespace vidersim {

namespace {

bool isFileChange(std::uint32_t kind)
{
    return kind >= VIDER_ENTRY_CREATE && kind <= VIDER_ENTRY_ACCESS;
}

// A side of a change (directory and name) lies at or under an exclusion.
// Where capture could not tell the directory, nothing can be excluded.
bool isExcluded(const FileSystem& fileSystem, const std::string& directory, const std::string& name)
{
    if (directory.empty()) {
        return false;
    }
    const std::string path = joinPath(directory, name);
    for (const std::string& excluded : fileSystem.excludedPaths) {
        if (isWithin(directory, excluded) || isWithin(path, excluded)) {
            return true;
        }
    }
    return false;
}

// A rename out of or into an excluded tree is still a change to the rest of
// the file system: only one wholly inside exclusions is suppressed.
bool isSuppressed(const FileSystem& fileSystem, const ChangeEvent& change)
{
    const bool oldSide = isExcluded(fileSystem, change.directoryPath, change.name);
    if (change.kind != VIDER_ENTRY_RENAME) {
        return oldSide;
    }
    return oldSide && isExcluded(fileSystem, change.newDirectoryPath, change.newName);
}

void noteWhereFileIs(IdentifierIndex& index, const ChangeEvent& change)
{
    if (isZeroIdentifier(change.fid) || change.directoryPath.empty()) {
        return;
    }
    const std::string path = joinPath(change.directoryPath, change.name);
    if (change.kind == VIDER_ENTRY_DELETE) {
        index.forget(change.fid, path);
    } else if (change.kind != VIDER_ENTRY_RENAME) {
        index.remember(change.fid, path);
    } else if (!change.newDirectoryPath.empty()) {
        index.remember(change.fid, joinPath(change.newDirectoryPath, change.newName));
    } else {
        index.forget(change.fid, path);
    }
}

EntryContent entryOf(const ChangeEvent& change)
{
    const bool rename = change.kind == VIDER_ENTRY_RENAME;
    vider_change data{};
    data.parent = change.parent;
    if (rename) {
        data.new_parent = change.newParent;
    }
    data.name_length = static_cast<__u32>(change.name.size());
    data.flags = change.directory ? VIDER_CHANGE_DIRECTORY : 0;

    EntryContent entry;
    entry.kind = change.kind;
    entry.fsId = change.fsId;
    entry.fid = change.fid;
    entry.text = rename ? change.name + change.newName : change.name;
    entry.data.resize(sizeof(data));
    std::memcpy(entry.data.data(), &data, sizeof(data));
    return entry;
}

void journalQueueOverflow(Journal& journal, const ChangeEvent& change)
{
    EntryContent overflow;
    overflow.kind = VIDER_ENTRY_OVERFLOW;
    overflow.fsId = change.fsId;
    overflow.text = VIDER_OVERFLOW_QUEUE_TEXT;
    journal.addBeyondLimit(overflow);
}

} // namespace

void journalChange(ModelState& model, const ChangeEvent& change)
{
    // Lost changes are always reported, whatever is captured and however
    // full the journal is.
    if (change.kind == VIDER_ENTRY_OVERFLOW) {
        journalQueueOverflow(model.journal, change);
        return;
    }
    if (!isFileChange(change.kind)) {
        return;
    }
    noteWhereFileIs(model.index, change);

    const FileSystem* fileSystem = model.fileSystems.find(change.fsId);
    if (fileSystem == nullptr || !fileSystem->capturing) {
        return;
    }
    if (change.kind == VIDER_ENTRY_ACCESS && !fileSystem->atime) {
        return;
    }
    if (isSuppressed(*fileSystem, change)) {
        return;
    }
    if (model.journal.add(entryOf(change)) == 0) {
        model.journal.countLostChange(change.fsId);
    }
}

void journalCapturedChanges(ModelState& model)
{
    if (!model.capture) {
        return;
    }
    std::vector<ChangeEvent> changes;
    model.capture->read(changes);
    for (const ChangeEvent& change : changes) {
        journalChange(model, change);
    }
}

} // namespace vidersim
