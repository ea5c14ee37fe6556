// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_RECORD_TEXT_H
#define VIDERSIM_RECORD_TEXT_H

// A command's record for people, by its layout: "name=value" for the fields
// of one role, texts quoted, numbers in decimal, identifiers in hex. Records
// of commands the driver does not have are shown in hex.

#include <cstdint>
#include <string>
#include <vector>

#include "CommandLayouts.h"

namespace vidersim::replay {

// The fields of `role` in `record` ("" when the command has none).
std::string fieldsText(std::uint32_t number, const std::vector<unsigned char>& record, FieldRole role);

// One field's value as fieldsText shows it.
std::string fieldValue(const Field& field, const unsigned char* bytes);

// Bytes as lowercase hex without separators.
std::string hexText(const unsigned char* bytes, std::size_t size);

// A quoted text, with anything unprintable escaped.
std::string quotedText(const unsigned char* bytes, std::size_t size);

} // namespace vidersim::replay

#endif
