// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Replica.h"

#include <cstring>
#include <exception>
#include <iostream>
#include <utility>
#include <vector>

namespace flrmirror {
namespace {

bool isUnder(const std::string& path, const std::string& prefix)
{
    if (prefix.empty()) {
        return true;
    }
    return path.size() >= prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
           (path.size() == prefix.size() || path[prefix.size()] == '/');
}

std::string rebased(const std::string& path, const std::string& from, const std::string& to)
{
    const std::string rest = path.substr(from.size());
    if (to.empty()) {
        return rest.empty() ? rest : rest.substr(1);
    }
    return from.empty() && !rest.empty() ? to + "/" + rest : to + rest;
}

std::string joined(const std::string& rel, std::string_view name)
{
    return rel.empty() ? std::string(name) : rel + "/" + std::string(name);
}

// A name the journal gives that cannot be a single path component.
bool placeable(std::string_view name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

} // namespace

std::string fidKey(const vider_fid& fid)
{
    return std::string(reinterpret_cast<const char*>(&fid), sizeof fid);
}

std::string fidKey(const fsf_fid& fid)
{
    return std::string(reinterpret_cast<const char*>(fid.bytes), sizeof fid.bytes);
}

Replica::Replica(FlrDriver& driver, TreeSync& tree, std::uint64_t fsId, Counters& counters)
    : driver_(driver), tree_(tree), fsId_(fsId), counters_(counters)
{
}

void Replica::setDirectories(std::unordered_map<std::string, std::string> directories)
{
    directories_ = std::move(directories);
    paths_.clear();
    for (const auto& [key, rel] : directories_) {
        paths_[rel] = key;
    }
}

void Replica::learnKey(const std::string& key, const std::string& rel)
{
    // One directory per path: one that was there before is not any more.
    const auto previous = paths_.find(rel);
    if (previous != paths_.end() && previous->second != key) {
        directories_.erase(previous->second);
    }
    const auto old = directories_.find(key);
    if (old != directories_.end() && old->second != rel) {
        paths_.erase(old->second);
    }
    directories_[key] = rel;
    paths_[rel] = key;
}

void Replica::learnByPath(const std::string& rel)
{
    try {
        learnKey(fidKey(driver_.getFID(tree_.srcPath(rel).c_str(), false)), rel);
    } catch (const OxException&) {
        // Gone since it was listed: the journal says where it went.
    }
}

void Replica::learn(const vider_fid& fid, const std::string& rel)
{
    if (!vider::isZeroFid(fid)) {
        learnKey(fidKey(fid), rel);
    }
}


void Replica::syncSubtree(const std::string& rel)
{
    tree_.sync(rel, [this](const std::string& directory) { learnByPath(directory); });
}

void Replica::syncAll()
{
    directories_.clear();
    paths_.clear();
    dirty_.clear();
    syncSubtree("");
}

void Replica::resyncAll(const std::string& why)
{
    std::cerr << "flrmirror: " << why << ": comparing the whole tree and copying what differs\n";
    ++counters_.resyncs;
    syncAll();
}

void Replica::resync(const std::string& rel, const std::string& why)
{
    std::cerr << "flrmirror: " << why << ": comparing " << (rel.empty() ? "the whole tree" : rel)
              << " and copying what differs\n";
    ++counters_.resyncs;
    forgetUnder(rel);
    syncSubtree(rel);
}

const std::string* Replica::placeOf(const vider_fid& parent) const
{
    if (vider::isZeroFid(parent)) {
        return nullptr;
    }
    const auto found = directories_.find(fidKey(parent));
    return found == directories_.end() ? nullptr : &found->second;
}

void Replica::forgetUnder(const std::string& rel)
{
    for (auto it = directories_.begin(); it != directories_.end();) {
        if (isUnder(it->second, rel)) {
            paths_.erase(it->second);
            it = directories_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = dirty_.begin(); it != dirty_.end();) {
        it = isUnder(it->first, rel) ? dirty_.erase(it) : std::next(it);
    }
}

void Replica::moveUnder(const std::string& from, const std::string& to)
{
    for (auto& [key, path] : directories_) {
        if (isUnder(path, from)) {
            paths_.erase(path);
            path = rebased(path, from, to);
        }
    }
    for (const auto& [key, path] : directories_) {
        paths_[path] = key;
    }
    std::vector<std::pair<std::string, bool>> moved;
    for (auto it = dirty_.begin(); it != dirty_.end();) {
        if (isUnder(it->first, from)) {
            moved.emplace_back(rebased(it->first, from, to), it->second);
            it = dirty_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& [path, flag] : moved) {
        dirty_[path] = flag;
    }
}

void Replica::markDirty(const std::string& rel)
{
    dirty_[rel] = true;
}

void Replica::touch(const std::string& rel, bool whole)
{
    bool& flag = touched_[rel];
    flag = flag || whole;
}

void Replica::reconcile(const std::string& rel, bool whole)
{
    std::vector<std::string> directories;
    for (const std::string& name : tree_.namesDiffering(rel, directories)) {
        ++counters_.resyncs;
        forgetUnder(name);
        syncSubtree(name);
    }
    if (whole) {
        for (const std::string& directory : directories) {
            reconcile(directory, true);
        }
    }
}

void Replica::apply(const vider::EntryView& entry)
{
    if (entry.kind() == VIDER_ENTRY_OVERFLOW) {
        if (entry.fsId() == 0 || entry.fsId() == fsId_) {
            ++counters_.entriesApplied;
            resyncAll("changes were lost (" + std::string(entry.text()) + ")");
        }
        return;
    }
    if (entry.fsId() != fsId_) {
        return;
    }
    if (entry.kind() == VIDER_ENTRY_CAPTURE_STOP) {
        captureStopped_ = true;
        return;
    }
    if (!entry.isChange() || entry.kind() == VIDER_ENTRY_ACCESS) {
        return;
    }
    try {
        applyChange(entry);
    } catch (const std::exception& failure) {
        // The replica is not what the entry expects: the part it concerns
        // is compared instead.
        const std::string* place = placeOf(entry.parent());
        resync(place != nullptr ? *place : std::string(), std::string("cannot apply a ") + entry.kindName() +
                                                              " entry (" + failure.what() + ")");
    }
}

// A name leaves the replica (deleted, or renamed out of SRC). A directory
// that a copy of SRC's newer state already put somewhere else is taken again
// as SRC holds it now, since the entries that moved it are past.
void Replica::removeName(const std::string& rel, const std::string* held)
{
    const std::string other = held != nullptr && *held != rel ? *held : std::string();
    forgetUnder(rel);
    tree_.remove(rel);
    if (!other.empty()) {
        forgetUnder(other);
        syncSubtree(other);
    }
}

void Replica::applyChange(const vider::EntryView& entry)
{
    const bool rename = entry.kind() == VIDER_ENTRY_RENAME;
    const std::string* from = placeOf(entry.parent());
    const std::string* to = rename ? placeOf(entry.newParent()) : nullptr;
    // The root's own attributes are reported with its parent, outside SRC.
    const auto root = directories_.find(fidKey(entry.fid()));
    if (entry.kind() == VIDER_ENTRY_ATTRIB && from == nullptr && root != directories_.end() && root->second.empty()) {
        ++counters_.entriesApplied;
        markDirty("");
        return;
    }
    if (from == nullptr && to == nullptr) {
        return; // outside SRC
    }
    if ((from != nullptr && !placeable(entry.name())) || (to != nullptr && !placeable(entry.newName()))) {
        resync(from != nullptr ? *from : *to, "a change names an impossible file name");
        return;
    }
    ++counters_.entriesApplied;
    const std::string oldRel = from != nullptr ? joined(*from, entry.name()) : std::string();
    // Where DST holds a directory already known: a copy of SRC's current
    // state may have put it where later entries move it.
    const std::string* held = entry.isDirectory() ? placeOf(entry.fid()) : nullptr;
    const bool namesChange = entry.kind() != VIDER_ENTRY_WRITE && entry.kind() != VIDER_ENTRY_ATTRIB;
    if (from != nullptr && namesChange) {
        touch(*from, false);
        if (entry.kind() == VIDER_ENTRY_CREATE && entry.isDirectory()) {
            touch(joined(*from, entry.name()), true);
        }
    }
    if (to != nullptr) {
        touch(*to, false);
        if (entry.isDirectory()) {
            touch(joined(*to, entry.newName()), true);
        }
    }
    switch (entry.kind()) {
    case VIDER_ENTRY_CREATE:
        if (held != nullptr) {
            syncSubtree(oldRel); // copied already, where it is now
        } else if (entry.isDirectory()) {
            // Moved in from outside the capture, or filled before it was
            // watched: its contents are taken as they are now.
            tree_.ensureDirectory(oldRel);
            learn(entry.fid(), oldRel);
            syncSubtree(oldRel);
        } else {
            markDirty(oldRel);
        }
        return;
    case VIDER_ENTRY_WRITE:
    case VIDER_ENTRY_ATTRIB: markDirty(held != nullptr ? *held : oldRel); return;
    case VIDER_ENTRY_DELETE: removeName(oldRel, held); return;
    default: break;
    }
    // A rename: out of SRC, into it, or within it.
    if (to == nullptr) {
        removeName(oldRel, held);
        return;
    }
    const std::string newRel = joined(*to, entry.newName());
    if (from == nullptr) {
        forgetUnder(newRel);
        syncSubtree(newRel);
        return;
    }
    if (oldRel == newRel) {
        return;
    }
    if (held != nullptr && *held == newRel) {
        // A copy of SRC's current state already put it there.
        syncSubtree(oldRel);
        return;
    }
    const std::string source = held != nullptr ? *held : oldRel;
    forgetUnder(newRel);
    moveUnder(source, newRel);
    const bool moved = tree_.rename(source, newRel);
    if (source != oldRel) {
        syncSubtree(oldRel);
    }
    if (!moved) {
        // Not in DST where the entry says (the copy saw it moved, or it was
        // never flushed): taken from SRC as it is now.
        syncSubtree(source);
        forgetUnder(newRel);
        syncSubtree(newRel);
        return;
    }
    if (entry.isDirectory() && held == nullptr) {
        learn(entry.fid(), newRel);
        // Changes below it may have been read before its identifier was
        // known, and passed over as outside.
        syncSubtree(newRel);
    }
}

void Replica::flush()
{
    std::vector<std::string> names;
    names.reserve(dirty_.size());
    for (const auto& [rel, flag] : dirty_) {
        names.push_back(rel);
    }
    dirty_.clear();
    // Sorted: a directory before what it holds.
    for (const std::string& rel : names) {
        try {
            tree_.syncOne(rel);
        } catch (const std::exception& failure) {
            const std::size_t slash = rel.rfind('/');
            resync(slash == std::string::npos ? std::string() : rel.substr(0, slash),
                   std::string("cannot copy ") + rel + " (" + failure.what() + ")");
        }
    }
    const std::map<std::string, bool> touched = std::move(touched_);
    touched_.clear();
    for (const auto& [rel, whole] : touched) {
        try {
            reconcile(rel, whole);
        } catch (const std::exception& failure) {
            resync(rel, std::string("cannot compare ") + (rel.empty() ? "." : rel) + " (" + failure.what() + ")");
        }
    }
}

} // namespace flrmirror
