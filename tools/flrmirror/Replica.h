// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLRMIRROR_REPLICA_H
#define FLRMIRROR_REPLICA_H

// The replica kept by the journal: each change entry is placed by its
// directory's identifier (a map from the identifier of every directory of
// SRC to its path relative to SRC), applied to DST's names at once
// (creating directories, renaming, removing), while the contents and
// attributes of the names it touched are copied once per batch from what
// SRC holds then (flush). Because everything copied is SRC's current state
// and every name change is replayed in journal order, applying an entry
// twice, or after the copy already saw its effect, changes nothing.

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <FlrDriver.h>
#include <vider_entry.h>

#include "TreeSync.h"

namespace flrmirror {

class Replica {
public:
    Replica(FlrDriver& driver, TreeSync& tree, std::uint64_t fsId, Counters& counters);

    // The whole tree made like SRC now (the initial copy, or the comparison
    // after an overflow), learning every directory's identifier.
    void syncAll();
    // As syncAll, counted as a resync and said on standard error.
    void resyncAll(const std::string& why);

    void apply(const vider::EntryView& entry);
    // Copies what the entries applied since the last flush touched.
    void flush();

    // A capture stop for SRC's file system was read: later changes are not
    // journaled.
    bool captureStopped() const { return captureStopped_; }

    // The directory map, for keeping between runs.
    const std::unordered_map<std::string, std::string>& directories() const { return directories_; }
    void setDirectories(std::unordered_map<std::string, std::string> directories);

private:
    void applyChange(const vider::EntryView& entry);
    void learn(const vider_fid& fid, const std::string& rel);
    void learnKey(const std::string& key, const std::string& rel);
    void learnByPath(const std::string& rel);
    void syncSubtree(const std::string& rel);
    void resync(const std::string& rel, const std::string& why);
    const std::string* placeOf(const vider_fid& parent) const;
    void forgetUnder(const std::string& rel);
    void removeName(const std::string& rel, const std::string* held);
    void moveUnder(const std::string& from, const std::string& to);
    void markDirty(const std::string& rel);
    void touch(const std::string& rel, bool whole);
    void reconcile(const std::string& rel, bool whole);

    FlrDriver& driver_;
    TreeSync& tree_;
    std::uint64_t fsId_;
    Counters& counters_;
    bool captureStopped_ = false;
    // Identifier bytes -> path relative to SRC ("" for SRC itself).
    std::unordered_map<std::string, std::string> directories_;
    // The same, path -> identifier bytes: one directory per path.
    std::unordered_map<std::string, std::string> paths_;
    // Names whose contents or attributes are to be copied at the next flush.
    std::map<std::string, bool> dirty_;
    // Directories whose names the entries since the last flush changed
    // (true: with everything below), compared by name with SRC at the flush
    // so that a name the replay could not place is not left wrong.
    std::map<std::string, bool> touched_;
};

// The identifier as a map key: its 24 bytes.
std::string fidKey(const vider_fid& fid);
std::string fidKey(const fsf_fid& fid);

} // namespace flrmirror

#endif
