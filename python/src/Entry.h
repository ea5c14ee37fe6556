// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLRDRIVER_PY_ENTRY_H
#define FLRDRIVER_PY_ENTRY_H

// flrdriver.Entry: one journal entry decoded (by vider_entry.h) into Python
// values, and flrdriver.EntryKind, the protocol's entry kinds as an IntEnum.

#include <pybind11/pybind11.h>

#include <cstddef>

namespace flrpy {

void bindEntry(pybind11::module_& module);

// The entry at the start of `buffer` (`size` bytes) as an Entry object.
pybind11::object decodeEntry(const void* buffer, std::size_t size);

} // namespace flrpy

#endif
