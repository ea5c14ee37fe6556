// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLRCTL_IDENTIFIERS_H
#define FLRCTL_IDENTIFIERS_H

// The one text form of the driver's identifiers, printed by every command
// and accepted by every command, so that one command's output feeds the
// next:
//   fs_id: decimal (the file system's st_dev);
//   file identifier: vider_entry.h's hex form, 48 lower-case hex digits
//   (upper-case accepted), refused here with a message for the command line.

#include <cstdint>
#include <string>
#include <string_view>

#include <FlrDriver.h>
#include <vider_entry.h>

namespace flrctl {

using vider::kFidTextLength;

std::string fidText(const fsf_fid& fid);
std::string fidText(const void* bytes); // 24 bytes, e.g. a struct vider_fid
fsf_fid parseFid(std::string_view text);

std::uint64_t parseFsId(std::string_view text);

// The file system an identifier belongs to: its first eight bytes
// (struct vider_fid's dev), in host byte order.
std::uint64_t fsIdOfFid(const fsf_fid& fid);

bool isZeroFid(const void* bytes);

} // namespace flrctl

#endif
