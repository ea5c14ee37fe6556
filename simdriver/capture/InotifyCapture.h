// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_INOTIFY_CAPTURE_H
#define VIDERSIM_INOTIFY_CAPTURE_H

// Capture through inotify, for users without CAP_SYS_ADMIN: one watch per
// directory of the watched tree, kept in step with the tree as directories
// appear, move and go. inotify reports names only, and a batch of changes
// is read after all of it was made: a file created, written and renamed
// before the batch is read is no longer under the name its creation gave.
// So the identifiers of a batch are taken once the whole batch is read,
// each from the path its file has reached through the batch's renames.
// Where a batch ends a file's path (deleted, moved out, replaced by a
// rename), the identifier comes from an index kept of the tree's files, as
// for the deletion itself; a file both made and removed within one batch
// is not in that index and keeps a zero identifier. Internal to the capture
// library: callers use makeInotifyCapture().

#include <sys/types.h>

#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "CaptureSource.h"
#include "PathIndex.h"

struct inotify_event;

namespace vidersim {

class InotifyCapture final : public CaptureSource {
public:
    explicit InotifyCapture(int fd);
    ~InotifyCapture() override;
    InotifyCapture(const InotifyCapture&) = delete;
    InotifyCapture& operator=(const InotifyCapture&) = delete;

    const char* mechanism() const override { return "inotify"; }
    int descriptor() const override { return fd_; }
    int watch(std::uint64_t fsId, const std::string& path, bool access) override;
    void unwatch(std::uint64_t fsId) override;
    int setAccess(std::uint64_t fsId, bool access) override;
    void read(std::vector<ChangeEvent>& changes) override;

private:
    // A watched directory, by watch descriptor.
    struct Directory {
        std::uint64_t fsId = 0;
        std::string path;
        vider_fid fid{};
    };
    // What watch() was asked for.
    struct Tree {
        std::uint64_t fsId = 0;
        std::string root;
        dev_t dev = 0;
        bool access = false;
    };
    // The first half of a rename, waiting for its second.
    struct MovedFrom {
        std::uint32_t cookie = 0;
        Directory directory;
        std::string name;
        bool isDirectory = false;
    };
    enum class NewEntries { Silent, Announce };

    // Watches (InotifyWatches.cpp).
    static std::uint32_t maskFor(bool access);
    Tree* findTree(std::uint64_t fsId);
    int watchTree(const Tree& tree, const std::string& top, NewEntries mode, std::vector<int>& added,
                  std::vector<ChangeEvent>* changes);
    void forgetWatchesWithin(const std::string& path);
    void moveWatches(const std::string& from, const std::string& to);
    void rescan();
    vider_fid identifyNow(const std::string& path);

    // Events (InotifyCapture.cpp).
    void parseBuffer(const unsigned char* bytes, std::size_t length, std::vector<ChangeEvent>& changes);
    void translate(const inotify_event& event, const std::string& name, std::vector<ChangeEvent>& changes);
    void translateOnRoot(const Directory& directory, std::uint32_t mask, std::vector<ChangeEvent>& changes);
    void addCreated(const Directory& directory, const std::string& name, bool isDirectory, bool announceContents,
                    std::vector<ChangeEvent>& changes);
    void completeRename(const Directory& to, const std::string& name, std::vector<ChangeEvent>& changes);
    void emitMovedOut(std::vector<ChangeEvent>& changes);

    // Identifiers of the batch being read (InotifyCapture.cpp).
    void identifyLater(const std::string& path, std::vector<ChangeEvent>& changes);
    void identifyFromIndex(const std::string& path, std::vector<ChangeEvent>& changes);
    void identifyBatch(std::vector<ChangeEvent>& changes);

    int fd_;
    std::vector<std::uint64_t> buffer_;
    std::unordered_map<int, Directory> directories_;
    std::vector<Tree> trees_;
    PathIndex index_;
    std::optional<MovedFrom> movedFrom_;
    // Changes of the batch being read that wait for their identifiers, by
    // number in the caller's vector. Empty between calls to read().
    UnidentifiedChanges unidentified_;
    // Entries already reported as created by a scan of a new directory, so
    // that their own creation events, queued while the scan ran, are not
    // reported twice. Forgotten once the queue has been read empty.
    std::set<std::string> announced_;
    // Directories this source listed itself with reads watched: their
    // access events are its own.
    std::set<std::string> selfRead_;
};

} // namespace vidersim

#endif
