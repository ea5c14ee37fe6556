// SPDX-License-Identifier: LGPL-2.1-or-later
// The journal's commands: reading the next entry, the sequence reset, the
// five injections and the last error.

#include <cerrno>
#include <cstring>

#include "CommandHandlers.h"

namespace vidersim {

namespace {

// Texts are taken up to their first NUL within the field.
std::string textOfField(const char* field, std::size_t width)
{
    // strnlen stops at the field's width, so a field without a NUL gives all `width` bytes and
    // nothing past the field is read.
    return std::string(field, ::strnlen(field, width));
}

// Every injection answers a journal without room with ENOSPC, explained the same way.
int journalIsFull(CommandCall& call)
{
    return call.refuse(ENOSPC, "the journal is full");
}

} // namespace

int resetSequence(ModelState& model, void*, CommandCall&)
{
    // Takes no record; the call is not consulted and the answer is always 0.
    model.journal.resetSequence();
    return 0;
}

int getNextJournalEntry(ModelState& model, void* record, CommandCall& call)
{
    auto& args = *static_cast<flr_get_next_journal_entry_args*>(record);
    // Checked before the size comparison below: cast to size_t, a buffer_size of -1 would become
    // SIZE_MAX and let any entry through.
    if (args.buffer_size < 0) {
        return call.refuse(EINVAL, "buffer_size is negative");
    }
    const std::vector<unsigned char>* entry = model.journal.front();
    if (entry == nullptr) {
        // An empty journal answers -EAGAIN directly, with no refusal reason given.
        return -EAGAIN;
    }
    // A 100-byte entry with buffer_size 64 answers -E2BIG and stays at the front, so a retry with
    // a larger buffer gets the same entry.
    if (entry->size() > static_cast<std::size_t>(args.buffer_size)) {
        return -E2BIG;
    }
    // The entry leaves the journal only once it has been written whole.
    if (!call.caller().writeMemory(args.buffer, entry->data(), entry->size())) {
        return call.refuse(EFAULT, "the buffer at %#llx cannot be written",
                           static_cast<unsigned long long>(args.buffer));
    }
    // Taken before popFront, since `entry` points into the journal and must not be read after the
    // entry is removed.
    const auto length = static_cast<int>(entry->size());
    model.journal.popFront();
    return length;
}

int injectNoop(ModelState& model, void* record, CommandCall& call)
{
    auto& args = *static_cast<flr_inject_noop_args*>(record);
    EntryContent noop;
    noop.kind = VIDER_ENTRY_NOOP;
    // add answers 0 when the entry does not fit; otherwise the entry's sequence number, which is
    // what the caller gets back.
    const std::uint64_t sequence = model.journal.add(noop);
    if (sequence == 0) {
        return journalIsFull(call);
    }
    args.value0 = sequence;
    // The count after this entry was added, so it includes the noop itself.
    args.value1 = model.journal.count();
    return 0;
}

int injectSnap(ModelState& model, void* record, CommandCall& call)
{
    auto& args = *static_cast<flr_inject_snap_args*>(record);
    EntryContent snap;
    snap.kind = VIDER_ENTRY_SNAP;
    snap.fsId = args.fs_id;
    snap.value = static_cast<std::uint64_t>(args.value);
    // A text that fills the whole field with no NUL is kept at full width.
    snap.text = textOfField(args.text, sizeof(args.text));
    const std::uint64_t sequence = model.journal.add(snap);
    if (sequence == 0) {
        return journalIsFull(call);
    }
    args.result = sequence;
    return 0;
}

int injectStub(ModelState& model, void* record, CommandCall& call)
{
    const auto& args = *static_cast<const flr_inject_stub_args*>(record);
    EntryContent stub;
    stub.kind = VIDER_ENTRY_STUB;
    stub.fsId = args.fs_id;
    stub.fid = args.fid;
    stub.text = textOfField(args.text, sizeof(args.text));
    // Unlike noop and snap, the sequence number is not handed back: the caller learns only success
    // or ENOSPC.
    return model.journal.add(stub) != 0 ? 0 : journalIsFull(call);
}

int injectUnstub(ModelState& model, void* record, CommandCall& call)
{
    const auto& args = *static_cast<const flr_inject_unstub_args*>(record);
    EntryContent unstub;
    unstub.kind = VIDER_ENTRY_UNSTUB;
    unstub.fsId = args.fs_id;
    unstub.fid = args.fid;
    return model.journal.add(unstub) != 0 ? 0 : journalIsFull(call);
}

int injectTwrite(ModelState& model, void* record, CommandCall& call)
{
    const auto& args = *static_cast<const flr_inject_twrite_args*>(record);
    // The range is checked before any room check or allocation, so a bad length is refused as
    // EINVAL even when the journal is full.
    if (args.length < 0 || args.length > VIDER_TWRITE_MAX_LENGTH) {
        return call.refuse(EINVAL, "length %d is outside 0..%d", args.length, VIDER_TWRITE_MAX_LENGTH);
    }
    const auto length = static_cast<std::size_t>(args.length);
    // Room is checked before the caller's data is read: a full journal answers ENOSPC without
    // touching the data address.
    if (!model.journal.fits(entryLength(0, length))) {
        return journalIsFull(call);
    }
    EntryContent twrite;
    twrite.kind = VIDER_ENTRY_TWRITE;
    twrite.fsId = args.fs_id;
    twrite.fid = args.fid;
    twrite.value = args.value64;
    twrite.data.resize(length);
    // On a failed read the entry is never added, so the journal and statistics stay unchanged.
    if (!call.caller().readMemory(args.data, twrite.data.data(), length)) {
        return call.refuse(EFAULT, "the data at %#llx cannot be read", static_cast<unsigned long long>(args.data));
    }
    // add's result is not checked here; fits above is the only room check.
    model.journal.add(twrite);
    // The write is counted only once its entry is in the journal.
    model.details.noteWrite(args.fs_id, args.fid, static_cast<std::uint32_t>(length));
    return 0;
}

int getLastError(ModelState& model, void* record, CommandCall&)
{
    // The whole stored record is copied out, flag, code and text, even when nothing was ever
    // refused.
    std::memcpy(record, &model.lastError.answer(), sizeof(flr_get_last_error_args));
    return 0;
}

} // namespace vidersim
