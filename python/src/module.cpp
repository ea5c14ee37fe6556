// SPDX-License-Identifier: LGPL-2.1-or-later
// flrdriver._flrdriver: the extension the flrdriver package re-exports.
#include <pybind11/pybind11.h>

#include <vider_protocol.h>

#include "Driver.h"
#include "Entry.h"
#include "Errors.h"
#include "Fid.h"

namespace py = pybind11;

PYBIND11_MODULE(_flrdriver, module)
{
    module.doc() = "The compiled half of flrdriver; import flrdriver instead.";
    flrpy::loadErrorTypes();
    flrpy::bindFid(module);
    flrpy::bindEntry(module);
    flrpy::bindDriver(module);

    // Users meet these as flrdriver.X: say so in their reprs.
    for (const char* name : {"FID", "Entry", "EntryKind", "Driver"}) {
        module.attr(name).attr("__module__") = "flrdriver";
    }
    module.attr("CANNOT_CAPTURE") = VIDER_ERR_CANNOT_CAPTURE;
    module.attr("EXCLUSION_KIND") = VIDER_EXCLUSION_KIND;
    module.attr("TWRITE_MAX_LENGTH") = VIDER_TWRITE_MAX_LENGTH;
    module.attr("OPEN_FILE") = 0;
    module.attr("OPEN_GONE") = -1;
    module.attr("OPEN_OTHER") = -2;
}
