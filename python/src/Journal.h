// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLRDRIVER_PY_JOURNAL_H
#define FLRDRIVER_PY_JOURNAL_H

// The journal as Python: Driver.next_entry(), Driver.entries() and its
// iterator, and their decoded Entry objects.

#include <pybind11/pybind11.h>

namespace flrpy {

class Driver;

void bindJournal(pybind11::class_<Driver>& driver);

} // namespace flrpy

#endif
