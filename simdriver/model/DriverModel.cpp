// SPDX-License-Identifier: LGPL-2.1-or-later
// Dispatch: every command runs under one mutex, as the module's do. A
// command is refused before any effect when its record could not be reached
// or a fault is set for it; its refusal becomes the last error, except the
// journal reader's flow answers and a failed read of the last error itself.

#include "DriverModel.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "ChangeJournal.h"
#include "CommandTable.h"
#include "ModelState.h"

namespace vidersim {

namespace {

// Decides whether a result becomes the last error: results >= 0 never do, nor does any answer of
// FLR_IOC_GET_LAST_ERROR, so reading the last error cannot replace it; for the journal reader
// EAGAIN and E2BIG are flow answers. So -ENOENT from READLINK is recorded, -EAGAIN from
// GET_NEXT_JOURNAL_ENTRY is not.
bool isRefusal(std::uint32_t number, int result)
{
    if (result >= 0 || number == FLR_IOC_GET_LAST_ERROR) {
        return false;
    }
    if (number == FLR_IOC_GET_NEXT_JOURNAL_ENTRY) {
        return result != -EAGAIN && result != -E2BIG;
    }
    return true;
}

// Commands that read the journal see every change completed before them.
bool readsJournal(std::uint32_t number)
{
    return number == FLR_IOC_GET_NEXT_JOURNAL_ENTRY || number == FLR_IOC_INJECT_NOOP;
}

// Record access is checked before the fault, so a fault's use is taken only when the record was
// reachable; the fault is taken before journaling, so a faulted command does not even pull
// captured changes.
int run(ModelState& model, const Command& command, void* record, CommandCall& call, RecordAccess access)
{
    if (access == RecordAccess::Unreadable) {
        return call.refuse(EFAULT, "the request record could not be read");
    }
    if (access == RecordAccess::Unwritable) {
        return call.refuse(EFAULT, "the request record cannot be written");
    }
    // take consumes one use of a counted fault: a fault set for 2 calls answers the next two calls
    // that get this far.
    if (const int fault = model.faults.take(command.number); fault != 0) {
        return call.refuse(fault, "fault injected");
    }
    if (readsJournal(command.number)) {
        journalCapturedChanges(model);
    }
    return command.handle(model, record, call);
}

} // namespace

// Kept behind a pointer so the mutex and model stay out of the header.
struct DriverModel::State {
    State(std::unique_ptr<CaptureSource> capture, const ModelOptions& options) : model(std::move(capture), options)
    {
    }

    // Mutable so const members such as statusReport and captureMechanism can lock it.
    mutable std::mutex mutex;
    ModelState model;
};

DriverModel::DriverModel(std::unique_ptr<CaptureSource> capture, ModelOptions options)
    : state_(std::make_unique<State>(std::move(capture), options))
{
}

DriverModel::~DriverModel() = default;

int DriverModel::execute(std::uint32_t number, void* record, CallerContext& caller, RecordAccess access)
{
    // Looked up before locking, as the table is constant; an unknown number answers ENOTTY without
    // touching the last error.
    const Command* command = findCommand(number);
    if (command == nullptr) {
        return -ENOTTY;
    }
    std::lock_guard<std::mutex> guard(state_->mutex);
    CommandCall call(command->name, caller);
    const int result = run(state_->model, *command, record, call, access);
    // Recorded after the handler returns, with the reason the handler gave through refuse or
    // explain, under the table's name for the command.
    if (isRefusal(number, result)) {
        state_->model.lastError.record(command->name, call.reason(), result);
    }
    return result;
}

void DriverModel::returnEntry(const std::vector<unsigned char>& entry, bool fault)
{
    std::lock_guard<std::mutex> guard(state_->mutex);
    // An entry shorter than the entry header is dropped; a requested fault is still recorded.
    if (entry.size() >= sizeof(vider_journal_entry)) {
        state_->model.journal.pushFront(entry);
    }
    if (fault) {
        // Recorded under the entry reader's name, though no command runs, so the last error reads
        // as if that command had failed with EFAULT.
        state_->model.lastError.record(commandName(FLR_IOC_GET_NEXT_JOURNAL_ENTRY), "the buffer cannot be written",
                                       -EFAULT);
    }
}

void DriverModel::collectChanges()
{
    std::lock_guard<std::mutex> guard(state_->mutex);
    journalCapturedChanges(state_->model);
}

int DriverModel::captureDescriptor() const
{
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->model.capture ? state_->model.capture->descriptor() : -1;
}

std::string DriverModel::captureMechanism() const
{
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->model.capture ? state_->model.capture->mechanism() : "none";
}

bool DriverModel::setFault(const std::string& command, int error, int count)
{
    const std::uint32_t number = commandNumber(command);
    // The name is checked before locking; errors are kept to 1..4095 so that -error is a negated
    // errno; count is passed on as given, and 0 removes any fault.
    if (number == 0 || error < 1 || error > 4095) {
        return false;
    }
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->model.faults.set(number, error, count);
    return true;
}

void DriverModel::clearFaults()
{
    std::lock_guard<std::mutex> guard(state_->mutex);
    state_->model.faults.clear();
}

ModelStatus DriverModel::statusReport() const
{
    std::lock_guard<std::mutex> guard(state_->mutex);
    const ModelState& model = state_->model;
    ModelStatus status;
    // Computed under the same single lock as the rest, so the report shows one moment of the
    // state.
    status.capture = model.capture ? model.capture->mechanism() : "none";
    for (const auto& fileSystem : model.fileSystems.all()) {
        status.fileSystems.push_back(
            ModelStatus::FileSystem{fileSystem->id, fileSystem->capturing, fileSystem->atime, fileSystem->exclusions});
    }
    status.entries = model.journal.count();
    status.bytes = model.journal.bytes();
    for (const auto& [number, fault] : model.faults.all()) {
        // Faults set through setFault always have a number from the table, so commandName finds a
        // name for them.
        status.faults.push_back(ModelStatus::Fault{commandName(number), fault.error, fault.remaining});
    }
    return status;
}

// Locks once, inside statusReport, and formats the text after the lock is released.
std::string DriverModel::status() const { return describeStatus(statusReport()); }

} // namespace vidersim
