// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLR_DRIVER_DEVICE_PROTOCOL_H
#define FLR_DRIVER_DEVICE_PROTOCOL_H

// What the library and the driver agree on, besides each command's record:
// the device node, the ioctl type letter, and how a command ties its name
// and number to the one record type it carries.

#include <sys/ioctl.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace flr {

inline constexpr char kDevicePath[] = "/dev/vider";

// Width of the path field at the start of every record that names a path.
inline constexpr std::size_t kPathFieldSize = 2048;

// Type letter of every command number.
inline constexpr char kIoctlType = 'F';

// A device command: its name, as failure messages quote it, and its number.
// The number is built with _IOR/_IOW/_IOWR from sizeof(Record); the
// constructor refuses, at compile time, a number whose encoded size is not
// the record's, and the template parameter keeps each command from being
// issued with another command's record.
template <typename Record>
struct Command {
    // Plain record, no hidden padding: every byte is one of its declared
    // fields, so a value-initialised record sends no uninitialised byte.
    static_assert(std::is_trivially_copyable_v<Record> && std::is_standard_layout_v<Record>,
                  "a request record is a plain structure");
    static_assert(std::has_unique_object_representations_v<Record>,
                  "a request record declares its alignment gaps as fields");

    constexpr Command(const char* commandName, std::uint32_t commandNumber)
        : name(commandName), number(commandNumber)
    {
        if (_IOC_SIZE(commandNumber) != sizeof(Record) || _IOC_TYPE(commandNumber) != kIoctlType) {
            throw "command number does not encode its record";
        }
    }

    const char* name;
    std::uint32_t number;
};

} // namespace flr

#endif
