// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Identifiers.h"

#include <cstring>

#include <vider_protocol.h>

#include "NumberText.h"
#include "UsageError.h"

namespace flrctl {
namespace {

static_assert(sizeof(fsf_fid) == sizeof(vider_fid), "the library's identifier is the driver's");

int hexDigitValue(char digit)
{
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    if (digit >= 'a' && digit <= 'f') {
        return digit - 'a' + 10;
    }
    if (digit >= 'A' && digit <= 'F') {
        return digit - 'A' + 10;
    }
    return -1;
}

} // namespace

std::string fidText(const void* bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    const auto* byte = static_cast<const unsigned char*>(bytes);
    std::string text;
    text.reserve(kFidTextLength);
    for (std::size_t i = 0; i < sizeof(fsf_fid); ++i) {
        text += kDigits[byte[i] >> 4];
        text += kDigits[byte[i] & 0xf];
    }
    return text;
}

std::string fidText(const fsf_fid& fid)
{
    return fidText(fid.bytes);
}

fsf_fid parseFid(std::string_view text)
{
    if (text.size() != kFidTextLength) {
        throw UsageError("file identifier '" + std::string(text) + "' must be " + std::to_string(kFidTextLength) +
                         " hex digits (as 'flrctl fid PATH' prints it), not " + std::to_string(text.size()));
    }
    fsf_fid fid{};
    for (std::size_t i = 0; i < sizeof(fid.bytes); ++i) {
        const int high = hexDigitValue(text[2 * i]);
        const int low = hexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            throw UsageError("file identifier '" + std::string(text) + "' holds a character that is no hex digit");
        }
        fid.bytes[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return fid;
}

std::uint64_t parseFsId(std::string_view text)
{
    return parseUnsigned(text, "file-system identifier");
}

std::uint64_t fsIdOfFid(const fsf_fid& fid)
{
    std::uint64_t dev = 0;
    std::memcpy(&dev, fid.bytes + offsetof(vider_fid, dev), sizeof dev);
    return dev;
}

bool isZeroFid(const void* bytes)
{
    static constexpr unsigned char kZero[sizeof(fsf_fid)] = {};
    return std::memcmp(bytes, kZero, sizeof kZero) == 0;
}

} // namespace flrctl
