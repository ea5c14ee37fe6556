// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_DRIVER_MODEL_H
#define VIDERSIM_DRIVER_MODEL_H

// A behavioural model of the driver behind /dev/vider, in user space. It
// answers the 19 commands as the kernel test module does (same identifiers,
// errno choices, entry format and limits), and journals the real changes a
// CaptureSource reports on the file systems being captured.
//
// One model is one driver: its state (known file systems, journal, last
// error, detail statistics, faults) is shared by every caller. Every public
// member may be called from any thread; commands run one at a time, as the
// module runs them under one mutex.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CallerContext.h"
#include "CaptureSource.h"

namespace vidersim {

// The driver's state at one moment, for `viderd --status`.
struct ModelStatus {
    struct FileSystem {
        std::uint64_t id = 0;
        bool capturing = false;
        bool atime = false;
        std::uint32_t exclusions = 0;
    };
    struct Fault {
        std::string command; // "FLR_INJECT_NOOP"
        int error = 0;
        int remaining = 0; // < 0: always
    };
    std::string capture; // "fanotify", "inotify" or "none"
    std::vector<FileSystem> fileSystems;
    std::size_t entries = 0;
    std::size_t bytes = 0;
    std::vector<Fault> faults;
};

// One line per fact: mechanism, each file system and its state, the
// journal's entries and bytes, each fault by errno name.
std::string describeStatus(const ModelStatus& status);

struct ModelOptions {
    // Bytes of entries the journal holds; beyond it injections are refused
    // with ENOSPC and captured changes are counted in one overflow entry.
    std::size_t journalLimit = 64U << 20;
};

// How much of the caller's record could be reached before the command ran.
enum class RecordAccess {
    Whole,      // read, and (for commands that answer) proven writable
    Unreadable, // could not be read: EFAULT, no effect
    Unwritable, // read, but an answer could not be written back: EFAULT, no effect
};

class DriverModel {
public:
    // `capture` may be null: the model then captures no changes (start and
    // stop still work and are journaled).
    explicit DriverModel(std::unique_ptr<CaptureSource> capture, ModelOptions options = {});
    ~DriverModel();
    DriverModel(const DriverModel&) = delete;
    DriverModel& operator=(const DriverModel&) = delete;

    // Runs one command. `record` holds _IOC_SIZE(number) bytes copied from
    // the caller (ignored unless `access` is Whole); on a result >= 0 the
    // caller copies it back when the command's direction includes read.
    // Returns the result (>= 0) or a negated errno. An unknown number, or
    // one whose size, direction or type differ from the driver's, is ENOTTY.
    int execute(std::uint32_t number, void* record, CallerContext& caller, RecordAccess access = RecordAccess::Whole);

    // Puts an entry that FLR_IOC_GET_NEXT_JOURNAL_ENTRY handed out back at
    // the head of the journal, exactly as it was handed out (its sequence
    // number kept): for a transport that learns only afterwards that the
    // caller's buffer could not be written, or that the caller died before
    // it was. `fault`: record EFAULT as the last error.
    void returnEntry(const std::vector<unsigned char>& entry, bool fault);

    // Reads what capture has queued and journals it. Commands that read the
    // journal do this first, so a change completed before the command is
    // seen by it; a daemon also calls it when captureDescriptor() is
    // readable, so that the kernel's queue does not overflow meanwhile.
    void collectChanges();

    // The capture source's descriptor (-1 without one) and its mechanism
    // ("fanotify", "inotify" or "none").
    int captureDescriptor() const;
    std::string captureMechanism() const;

    // Faults on demand: the command named `command` ("FLR_INJECT_NOOP")
    // fails with `error` the next `count` times (count < 0: always), before
    // it has any effect; recorded as the last error like any refusal.
    // False for an unknown command name or an error outside 1..4095.
    bool setFault(const std::string& command, int error, int count);
    void clearFaults();

    // The state now; status() as describeStatus() words it.
    ModelStatus statusReport() const;
    std::string status() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The command's name ("FLR_INJECT_NOOP") for a number the driver answers,
// nullptr for any other number; and the reverse (0 for an unknown name).
const char* commandName(std::uint32_t number);
std::uint32_t commandNumber(const std::string& name);

} // namespace vidersim

#endif
