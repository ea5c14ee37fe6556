// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_INOTIFY_CAPTURE_H
#define VIDERSIM_INOTIFY_CAPTURE_H

// Capture through inotify, for users without CAP_SYS_ADMIN: one watch per
// directory of the watched tree, kept in step with the tree as directories
// appear, move and go.
//
// inotify names the directory of a change exactly (a watch is on the
// directory itself, wherever it moves) but not the changed file: that must
// be looked up by name after the event was read, and by then later changes
// may have moved the name on. So every look-up is checked against the queue
// (QueueMarker.h): it is made, a marker is queued, and the events up to the
// marker are read. A change to a directory's names queues its events while
// the directory is locked against readers, so the directories looked up are
// read first: the marker then follows every change made there before the
// look-up. A look-up whose name none of the events changed found the file
// the events named; any other is made again, where the events read put the
// file by then. A look-up goes through a descriptor of the directory the
// watch is on, so the renames of the directories above it, read or not,
// never lead it astray. For the same reason a rename's first half whose
// second has not come by a marker queued after its directory was read left
// the watched tree (or went into a directory not watched yet, where the
// listing of that directory finds it).
//
// A new directory is watched once its look-up holds, through the descriptor
// that look-up opened, and listed: what it held before its watch reported
// nothing. Its watch and the listing overlap the directory's own events, so
// an entry is taken from the listing only if none of the events queued
// before the next marker changed its name; those events tell the rest.
//
// Changes wait in the source until their files are identified and are
// handed out in the order they happened; while some wait, a marker stays
// queued, so that the descriptor stays readable.
// Internal to the capture library: callers use makeInotifyCapture().

#include <linux/limits.h>
#include <sys/inotify.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "CaptureSource.h"
#include "PathIndex.h"
#include "QueueMarker.h"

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
    // when destroyed; `marker` must be open on it.
    // Each call to read() first reads at most `readsPerCall` times
    // `readBytes` (at least kMinimumReadBytes), then checks what it read.
    InotifyCapture(int fd, std::unique_ptr<QueueMarker> marker, std::size_t readBytes = kDefaultReadBytes,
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

    // For a test that replaces the queue with one it feeds: the watch its
    // markers come on and how to queue one.
    void replaceMarker(int wd, std::function<bool()> queue) { marker_->replace(wd, std::move(queue)); }

private:
    // The kind of a change found to say nothing another does not: never
    // handed out.
    static constexpr std::uint32_t kDropped = 0;

    // A watched directory, by watch descriptor. `path` is where the events
    // read so far put it; `fd` reaches it wherever it is now (open for
    // reading where it may be, else O_PATH), -1 when the process ran out of
    // descriptors and the path must do.
    struct Directory {
        std::uint64_t fsId = 0;
        std::string path;
        vider_fid fid{};
        int fd = -1;
    };
    // What watch() was asked for.
    struct Tree {
        std::uint64_t fsId = 0;
        std::string root;
        dev_t dev = 0;
        bool access = false;
    };
    // The first half of a rename, waiting for its second: paired by cookie
    // with any later event, since another process's events can come between
    // the two. Until then what lay at the old name (index, waiting changes,
    // watches) is kept under `detached`, a key no absolute path can equal,
    // so that a new file taking the old name is not taken for it.
    struct MovedFrom {
        std::uint32_t cookie = 0;
        int wd = -1; // of the directory it left
        std::string name;
        bool isDirectory = false;
        std::uint64_t change = 0;
        std::string detached;
        vider_fid fid{}; // as far as known when it left: a directory's by its watch
        // The marker by which its second half has been read, if there is
        // one: the first queued once the rename is known to be over.
        std::uint64_t settledBy = 0;
    };
    // A look-up made before the marker in the queue: kept if no event up to
    // the marker changes its name.
    struct LookUp {
        int error = 0;
        vider_fid fid{};
        bool isDirectory = false;
        int fd = -1; // a directory's, O_PATH, to watch it by
    };
    // A directory's entries as listed once its watch was added.
    struct ListedEntry {
        std::string name;
        vider_fid fid{};
        bool isDirectory = false;
        int fd = -1; // a directory's, O_PATH
    };
    struct Listing {
        std::vector<ListedEntry> entries;
        std::vector<std::string> changedNames; // by events read before its marker
    };

    // Watches (InotifyWatches.cpp).
    static std::uint32_t maskFor(bool access);
    Tree* findTree(std::uint64_t fsId);
    const Tree* treeOf(const std::string& path) const;
    int addWatch(const Tree& tree, int dirFd, const std::string& path, int& wd);
    static int openForReading(int fd);
    bool mayKeepDescriptor(std::size_t more = 0) const;
    void addDirectory(int wd, const Tree& tree, const std::string& path, int fd);
    void dropDirectory(int wd);
    int watchTree(const Tree& tree, const std::string& top);
    int watchAt(const std::string& path) const;
    void forgetWatchesWithin(const std::string& path);
    void moveWatches(const std::string& from, const std::string& to);
    int listDirectory(int wd, std::vector<ListedEntry>& entries);
    void watchFound(const std::string& path, int fd);
    void rescan();

    // Events (InotifyCapture.cpp).
    static std::string parentOf(const std::string& path);
    static ChangeEvent changeIn(std::uint32_t kind, std::uint64_t fsId, const vider_fid& parent,
                                const std::string& directoryPath, const std::string& name, bool isDirectory);
    enum class ReadResult { Events, Empty, Failed };
    ReadResult readOnce();
    void parseBuffer(const unsigned char* bytes, std::size_t length);
    void translate(const inotify_event& event, const std::string& name);
    void translateOnRoot(const Directory& directory, std::uint32_t mask);
    void nameChanged(int wd, const std::string& name, const std::string& path);
    void addCreated(const Directory& directory, const std::string& name, bool isDirectory);
    void startRename(int wd, const Directory& from, const std::string& name, bool isDirectory, std::uint32_t cookie);
    void completeRename(MovedFrom from, const Directory& to, const std::string& name);
    void emitMovedOut(MovedFrom from);
    void emitAllMovedOut();
    void forgetChangesSince(const MovedFrom& from);
    void listAgain(const std::string& path);
    void lostTrack();
    std::uint64_t append(ChangeEvent change);
    ChangeEvent& changeAt(std::uint64_t number) { return batch_[number - firstNumber_]; }
    void handOut(std::vector<ChangeEvent>& changes);

    // Identifiers (InotifyIdentity.cpp).
    void identifyLater(const std::string& path, std::uint64_t change);
    bool identifyFromIndex(const std::string& path);
    bool keepsIndexed(std::uint32_t kind, const std::string& path, vider_fid& fid) const;
    void lookUpWaiting();
    LookUp lookUp(const std::string& path);
    void forgetLookUpsWithin(const std::string& path);
    void clearLookUps();
    bool queueMarker();
    bool settle(int wd);
    void onMarker();
    void leftEarlier(const vider_fid& fid);
    void commitLookUps();
    void commitListings();
    bool checkWithMarker();
    void identifyAsThingsStand();
    bool waiting() const;

    int fd_;
    std::unique_ptr<QueueMarker> marker_;
    int readsPerCall_;
    std::vector<std::uint64_t> buffer_;
    std::unordered_map<int, Directory> directories_;
    std::size_t heldDescriptors_ = 0; // directories' descriptors kept
    std::map<std::string, int> watchByPath_;
    std::vector<Tree> trees_;
    PathIndex index_;
    std::vector<MovedFrom> movedFrom_;
    std::uint32_t detachments_ = 0;
    // Changes read and not handed out yet, numbered from firstNumber_.
    std::deque<ChangeEvent> batch_;
    std::uint64_t firstNumber_ = 0;
    // Changes whose files are not identified yet, by the path where their
    // file is as far as the events read tell.
    UnidentifiedChanges unidentified_;
    // Look-ups made before the marker in the queue, by path.
    std::map<std::string, LookUp> lookUps_;
    // Listings of new watches made before the marker in the queue.
    std::map<int, Listing> listings_;
    std::uint64_t markersQueued_ = 0;
    std::uint64_t markersSeen_ = 0;
    // A rename the watches' paths could not explain was read.
    bool trackLost_ = false;
    // Markers in a row after which the oldest change waiting still waited.
    int markersWithoutProgress_ = 0;
    // Directories this source listed, with the marker after the listing:
    // their access events up to it are its own.
    std::map<std::string, std::uint64_t> selfRead_;
};

} // namespace vidersim

#endif
