// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_INOTIFY_CAPTURE_H
#define VIDERSIM_INOTIFY_CAPTURE_H

// Capture through inotify, for users without CAP_SYS_ADMIN: one watch per
// directory of the watched tree, kept in step with the tree as directories
// appear, move and go. inotify reports names only, and a batch of changes
// is read after all of it was made: a file created, written and renamed
// before the batch is read is no longer under the name its creation gave.
// So the identifiers of a batch are taken once the whole batch is read,
// each from the path its file has reached through the batch's renames:
// from the index of the tree's files, which the events keep in step, for a
// file it knows, since by the time of the lookup the path may lead to a
// newer file; by looking the path up for a file made within the batch.
// Where a batch ends a file's path (deleted, moved out, replaced by a
// rename), the identifier comes from an index kept of the tree's files, as
// for the deletion itself; a file both made and removed within one batch
// is not in that index and keeps a zero identifier. A batch read while the
// changes go on may end between a file's change and the rename or deletion
// that took its path away: the events telling that are queued by then, so
// the batch reads on for them before a path that leads nowhere is given up.
// Internal to the capture library: callers use makeInotifyCapture().

#include <linux/limits.h>
#include <sys/inotify.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "CaptureSource.h"
#include "PathIndex.h"

namespace vidersim {

class InotifyCapture final : public CaptureSource {
public:
    // Room for any one event: the kernel refuses a read too small for the
    // next event in the queue.
    static constexpr std::size_t kMinimumReadBytes = sizeof(struct inotify_event) + NAME_MAX + 1;
    static constexpr std::size_t kDefaultReadBytes = 64 * 1024;
    // Changes made as fast as they are read must not hold a caller here;
    // the rest waits for the next call.
    static constexpr int kDefaultReadsPerCall = 64;

    // Takes `fd`, an inotify instance opened non-blocking, and closes it
    // when destroyed.
    // Each call to read() reads at most `readsPerCall` times `readBytes`
    // (at least kMinimumReadBytes) before identifying what it read, plus
    // the reads that explain paths gone meanwhile.
    explicit InotifyCapture(int fd, std::size_t readBytes = kDefaultReadBytes,
                            int readsPerCall = kDefaultReadsPerCall);
    // A new instance, null with a negated errno in `error` when none can be
    // made.
    static std::unique_ptr<InotifyCapture> create(int& error, std::size_t readBytes = kDefaultReadBytes,
                                                  int readsPerCall = kDefaultReadsPerCall);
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
    // The first half of a rename, waiting for its second: paired by cookie
    // with any event of the same call, since another process's events can
    // come between the two. Until then what lay at the old name (index,
    // waiting changes, watches) is kept under `detached`, a key no absolute
    // path can equal, so that a new file taking the old name is not taken
    // for it.
    struct MovedFrom {
        std::uint32_t cookie = 0;
        Directory directory;
        std::string name;
        bool isDirectory = false;
        std::size_t change = 0; // the caller's number for the rename's place
        std::string detached;
    };
    enum class NewEntries { Silent, Announce };

    // Watches (InotifyWatches.cpp).
    static std::uint32_t maskFor(bool access);
    Tree* findTree(std::uint64_t fsId);
    int watchTree(const Tree& tree, const std::string& top, NewEntries mode, std::vector<int>& added,
                  std::vector<ChangeEvent>* changes);
    int addWatch(const Tree& tree, const std::string& path, int& dirFd, vider_fid& fid);
    void forgetWatchesWithin(const std::string& path);
    void moveWatches(const std::string& from, const std::string& to);
    int watchAt(const std::string& path) const;
    void moveUnwatched(const std::string& from, const std::string& to);
    void forgetUnwatched(const std::string& path);
    void forgetAnnounced(const std::string& path);
    bool watchUnwatched(const std::string& within, std::vector<ChangeEvent>& changes);
    void placeRenamedDirectory(const std::string& detached, const std::string& newPath);
    bool watchesWhereTheyAre();
    bool watchedAnywhere(const vider_fid& fid) const;
    void rescan();
    vider_fid identifyNow(const std::string& path);

    // Events (InotifyCapture.cpp).
    enum class ReadResult { Events, Empty, Failed };
    ReadResult readOnce(std::vector<ChangeEvent>& changes);
    void parseBuffer(const unsigned char* bytes, std::size_t length, std::vector<ChangeEvent>& changes);
    void translate(const inotify_event& event, const std::string& name, std::vector<ChangeEvent>& changes);
    void translateOnRoot(const Directory& directory, std::uint32_t mask, std::vector<ChangeEvent>& changes);
    void addCreated(const Directory& directory, const std::string& name, bool isDirectory, bool announceContents,
                    std::vector<ChangeEvent>& changes);
    void startRename(const Directory& from, const std::string& name, bool isDirectory, std::uint32_t cookie,
                     std::vector<ChangeEvent>& changes);
    void completeRename(MovedFrom from, const Directory& to, const std::string& name,
                        std::vector<ChangeEvent>& changes);
    void emitMovedOut(MovedFrom from, std::vector<ChangeEvent>& changes);
    void emitAllMovedOut(std::vector<ChangeEvent>& changes);
    bool withinPendingMove(const std::string& path) const;
    void lostTrack(std::vector<ChangeEvent>& changes);

    // Identifiers of the batch being read (InotifyCapture.cpp).
    void identifyLater(const std::string& path, std::vector<ChangeEvent>& changes);
    void identifyLater(const std::string& path, std::size_t change);
    void identifyFromIndex(const std::string& path, std::vector<ChangeEvent>& changes);
    void identifyBatch(std::vector<ChangeEvent>& changes);
    bool keepsIndexed(std::uint32_t kind, const std::string& path, vider_fid& fid) const;
    bool identifyWhatIsThere(std::vector<ChangeEvent>& changes);
    bool finishBatch(std::vector<ChangeEvent>& changes, bool drained);

    int fd_;
    int readsPerCall_;
    std::vector<std::uint64_t> buffer_;
    std::unordered_map<int, Directory> directories_;
    std::vector<Tree> trees_;
    PathIndex index_;
    std::vector<MovedFrom> movedFrom_;
    std::uint32_t detachments_ = 0;
    // New directories not watched yet, by the path the events read so far
    // put them at, and whether what they hold is announced (made there) or
    // only indexed (moved in). They are watched once the queue has been
    // read empty: only then do the events read describe the tree as it is,
    // so that the path leads to the directory the events named, and the
    // events that follow are all later than the watch.
    std::map<std::string, NewEntries> unwatched_;
    // Watches moved by a rename whose place could not be confirmed by
    // their directory's identifier when it was read: confirmed once the
    // batch is read, or the trees are scanned again.
    std::set<int> unconfirmed_;
    // A rename the watches' paths could not explain was read in this batch.
    bool trackLost_ = false;
    // Changes of the batch being read that wait for their identifiers, by
    // number in the caller's vector. Empty between calls to read().
    UnidentifiedChanges unidentified_;
    // Entries already reported as created by a scan of a new directory, so
    // that their own creation events, queued while the scan ran, are not
    // reported twice. Forgotten once the queue has been read empty, and
    // each once its name is removed: a creation read after that is of a
    // newer file.
    std::set<std::string> announced_;
    // Directories this source listed itself with reads watched: their
    // access events are its own.
    std::set<std::string> selfRead_;
};

} // namespace vidersim

#endif
