// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLRCTL_INPUT_CHECKS_H
#define FLRCTL_INPUT_CHECKS_H

// Checks of the command line that the tool can make itself, before the
// driver hears of it. Each throws UsageError with a message naming the input.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <FlrDriver.h>

namespace flrctl {

// The path must exist (following a final symbolic link when `follow`). Only
// a missing path is refused here; a path the tool may not look at is left to
// the driver, which decides with its own rights.
void requireExistingPath(const std::string& path, bool follow = true);

// A path the driver is sent in its fixed path field: it must fit that field
// whole, NUL included, then exist. The library cuts a longer text to the
// field, which would name another file (a parent directory, or any file
// whose path begins with those bytes), so the tool refuses it instead.
void requireDriverPath(const std::string& path, bool follow = true);

// A text bound for a fixed field of `fieldSize` bytes: at most
// fieldSize - 1 bytes and no NUL, else refused with `what` in the message.
void requireTextFits(const std::string& text, std::size_t fieldSize, const char* what);

// The file's whole contents, for an injected data block: at most what a
// signed 32-bit length can carry.
std::vector<unsigned char> readDataFile(const std::string& path);

// "on"/"off" (or 1/0) as a switch.
bool parseSwitch(const std::string& text, const std::string& what);

// The file system an identifier is taken to belong to: --fs when given, else
// the identifier's own (its first eight bytes).
std::uint64_t fsIdFor(const std::optional<std::string>& fsText, const fsf_fid& fid);

} // namespace flrctl

#endif
