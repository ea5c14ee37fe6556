// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_MODEL_STATE_H
#define VIDERSIM_MODEL_STATE_H

// Everything one driver keeps between commands. The command handlers work on
// it with the model's mutex held.

#include <memory>

#include "CaptureSource.h"
#include "DetailStatistics.h"
#include "DriverModel.h"
#include "Faults.h"
#include "FileSystems.h"
#include "IdentifierIndex.h"
#include "Journal.h"
#include "LastError.h"

namespace vidersim {

struct ModelState {
    ModelState(std::unique_ptr<CaptureSource> source, const ModelOptions& options)
        : capture(std::move(source)), journal(options.journalLimit)
    {
    }

    std::unique_ptr<CaptureSource> capture; // may be null: nothing is captured
    Journal journal;
    FileSystems fileSystems;
    IdentifierIndex index;
    DetailStatistics details;
    LastError lastError;
    Faults faults;
};

} // namespace vidersim

#endif
