// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_CHANGE_JOURNAL_H
#define VIDERSIM_CHANGE_JOURNAL_H

// From captured changes to journal entries: only changes on file systems
// being captured, reads only while access-time recording is on, nothing at
// or under an excluded path. Every change also tells the identifier index
// where its file now is.

#include "CaptureSource.h"
#include "ModelState.h"

namespace vidersim {

// Reads what capture has queued and journals it (nothing without capture).
void journalCapturedChanges(ModelState& model);

// Journals one change, or counts it lost when the journal is full.
void journalChange(ModelState& model, const ChangeEvent& change);

} // namespace vidersim

#endif
