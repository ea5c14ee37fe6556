// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_COMMAND_LAYOUTS_H
#define VIDERSIM_COMMAND_LAYOUTS_H

// What replay and the recording's readers need to know of each command's
// record: its name, and its fields by role. Inputs are what the driver acts
// on (compared on replay); outputs what it answers; addresses and
// descriptors are the caller's own and differ from run to run; names are
// file names and texts (replaced by placeholders for privacy).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vidersim::replay {

enum class FieldRole { Input, Output, Address, Unused };

struct Field {
    const char* name;
    std::uint32_t offset;
    std::uint32_t size;
    FieldRole role;
    bool text; // NUL-terminated text: compared and shown up to its NUL
};

struct CommandLayout {
    std::uint32_t number;
    const char* name;
    std::vector<Field> fields;
};

// The layout of a command the driver has, or nullptr.
const CommandLayout* findLayout(std::uint32_t number);
const CommandLayout* findLayout(const std::string& name);

// "FLR_INJECT_NOOP", or "ioctl 0x..." for a number the driver does not have.
std::string commandText(std::uint32_t number);

// "EIO" for 5 (the number as text when the C library has no name).
std::string errnoText(int error);

} // namespace vidersim::replay

#endif
