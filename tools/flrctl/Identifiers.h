// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLRCTL_IDENTIFIERS_H
#define FLRCTL_IDENTIFIERS_H

// The one text form of the driver's identifiers, printed by every command
// and accepted by every command, so that one command's output feeds the
// next:
//   fs_id: decimal (the file system's st_dev);
//   file identifier: its 24 bytes in order as 48 lower-case hex digits.
// The hex form copies the identifier byte for byte, so it is exact whatever
// the driver put in it; upper-case digits are accepted too.

#include <cstdint>
#include <string>
#include <string_view>

#include <FlrDriver.h>

namespace flrctl {

inline constexpr std::size_t kFidTextLength = 2 * sizeof(fsf_fid);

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
