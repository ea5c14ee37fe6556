// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Identifiers.h"

#include <cstring>

#include <vider_entry.h>

#include "NumberText.h"
#include "UsageError.h"

namespace flrctl {

// The two identifier types must be the same size, because fidText and isZeroFid copy
// sizeof(vider_fid) bytes and the hex helpers take either type. A mismatch fails the build.
static_assert(sizeof(fsf_fid) == sizeof(vider_fid), "the library's identifier is the driver's");

// The bytes are copied into a local identifier, so the pointer need not be aligned, for example
// one pointing into a journal buffer.
std::string fidText(const void* bytes)
{
    vider_fid fid{};
    std::memcpy(&fid, bytes, sizeof fid);
    return vider::fidToHex(fid);
}

std::string fidText(const fsf_fid& fid)
{
    return vider::fidToHex(fid);
}

fsf_fid parseFid(std::string_view text)
{
    // The length is checked before the digits so the message can give the count: 47 digits are
    // refused with "not 47".
    if (text.size() != kFidTextLength) {
        throw UsageError("file identifier '" + std::string(text) + "' must be " + std::to_string(kFidTextLength) +
                         " hex digits (as 'flrctl fid PATH' prints it), not " + std::to_string(text.size()));
    }
    // Only text of the right length gets here; a bad character yields no value and is refused.
    const std::optional<fsf_fid> fid = vider::fidFromHex<fsf_fid>(text);
    if (!fid) {
        throw UsageError("file identifier '" + std::string(text) + "' holds a character that is no hex digit");
    }
    return *fid;
}

std::uint64_t parseFsId(std::string_view text)
{
    return parseUnsigned(text, "file-system identifier");
}

std::uint64_t fsIdOfFid(const fsf_fid& fid)
{
    return vider::fsIdOfFid(fid);
}

// As with fidText, the bytes are copied so that an unaligned pointer is fine.
bool isZeroFid(const void* bytes)
{
    vider_fid fid{};
    std::memcpy(&fid, bytes, sizeof fid);
    return vider::isZeroFid(fid);
}

} // namespace flrctl
