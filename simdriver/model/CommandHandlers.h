// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_COMMAND_HANDLERS_H
#define VIDERSIM_COMMAND_HANDLERS_H

// One handler per command, each on a copy of the caller's record.

#include "CommandCall.h"
#include "ModelState.h"

namespace vidersim {

// JournalCommands.cpp
int resetSequence(ModelState& model, void* record, CommandCall& call);
// Dispatch calls every handler only after the record was reached whole and no fault was taken for
// the command; for this one it also journals captured changes first, and its EAGAIN and E2BIG
// answers are not recorded as the last error.
int getNextJournalEntry(ModelState& model, void* record, CommandCall& call);
// Also journals captured changes before it runs, like the entry reader.
int injectNoop(ModelState& model, void* record, CommandCall& call);
int injectSnap(ModelState& model, void* record, CommandCall& call);
int injectStub(ModelState& model, void* record, CommandCall& call);
int injectUnstub(ModelState& model, void* record, CommandCall& call);
int injectTwrite(ModelState& model, void* record, CommandCall& call);
// Its own refusals never overwrite the last error.
int getLastError(ModelState& model, void* record, CommandCall& call);

// FileSystemCommands.cpp
int startCapture(ModelState& model, void* record, CommandCall& call);
// Answers FLR_IOC_STOP_FS_EXT in the command table.
int stopCapture(ModelState& model, void* record, CommandCall& call);
int statFileSystem(ModelState& model, void* record, CommandCall& call);
int enableAccessTime(ModelState& model, void* record, CommandCall& call);
int addExclusion(ModelState& model, void* record, CommandCall& call);
int flushSettings(ModelState& model, void* record, CommandCall& call);

// FileAccessCommands.cpp
int getFid(ModelState& model, void* record, CommandCall& call);
int openByFid(ModelState& model, void* record, CommandCall& call);
int readLink(ModelState& model, void* record, CommandCall& call);

// DetailStatCommands.cpp
int startDetailStat(ModelState& model, void* record, CommandCall& call);
// Answers EINVAL when statistics were not running for the file.
int stopDetailStat(ModelState& model, void* record, CommandCall& call);

} // namespace vidersim

#endif
