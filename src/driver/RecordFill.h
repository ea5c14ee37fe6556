// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLR_DRIVER_RECORD_FILL_H
#define FLR_DRIVER_RECORD_FILL_H

// Filling request records without writing any byte twice. A method declares
// its record uninitialised and then writes every field exactly once: the
// caller's values, its text fields (copyTextField), and zero for everything
// it leaves unset. The records have no hidden padding (DeviceProtocol.h
// checks it), so a record whose every field is written carries no
// uninitialised byte; clearing it whole first would only double the stores,
// 2 KiB of them for a path record.

#include <cstddef>
#include <cstring>

namespace flr {

// Zeroes a record from `field` to its end: the fields a request leaves for
// the driver to answer.
template <typename Record, typename Field>
void zeroFrom(Record& record, Field& field)
{
    unsigned char* const start = reinterpret_cast<unsigned char*>(&field);
    unsigned char* const end = reinterpret_cast<unsigned char*>(&record) + sizeof(Record);
    std::memset(start, 0, static_cast<std::size_t>(end - start));
}

} // namespace flr

#endif
