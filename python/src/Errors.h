// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLRDRIVER_PY_ERRORS_H
#define FLRDRIVER_PY_ERRORS_H

// The library's OxException as a Python exception: DriverError, an OSError
// whose errno is the refusal's, made an instance of the builtin subclass that
// OSError itself would choose for it (FileNotFoundError for ENOENT, ...);
// MemoryError when what failed was an allocation.

#include <pybind11/pybind11.h>

#include <OxException.h>

namespace flrpy {

// Where a failure happened, in the binding's terms.
struct CallSite {
    const char* method;  // the Python method, "stat_fs"
    const char* command; // the driver's command, "FLR_STAT_FS"; nullptr for none
};

// Reads the exception types from flrdriver._types; called once at import.
void loadErrorTypes();

// Sets the Python exception for `failure` and throws error_already_set.
// `filename` (may be None) is the path argument of the failed call.
[[noreturn]] void raiseDriverError(const OxException& failure, const CallSite& site,
                                   pybind11::handle filename = pybind11::none());

// The errno whose system text `message` ends with, for the library's
// failures that carry errno only in their text (opening the device); 0 when
// none matches.
int errnoFromMessage(const std::string& message);

} // namespace flrpy

#endif
