// SPDX-License-Identifier: LGPL-2.1-or-later
#include "FanotifyRecords.h"

#include <fcntl.h>
#include <sys/fanotify.h>

#include <cstring>

#include "FileIdentity.h"

namespace vidersim {

namespace {

// The fixed part of a struct file_handle: handle_bytes, then handle_type.
constexpr std::size_t kHandleHeader = sizeof(std::uint32_t) + sizeof(std::int32_t);
// Header, file system identifier, then the handle.
constexpr std::size_t kFidRecordHeader = sizeof(fanotify_event_info_header) + sizeof(__kernel_fsid_t);

bool readHandleRecord(const unsigned char* record, std::size_t length, bool named, FanotifyInfo& info,
                      ReportedHandle& handle, std::string* name)
{
    // The smallest record is the 4-byte info header, the 8-byte fsid and the 8-byte handle header,
    // 20 bytes in all. Anything shorter is truncated.
    if (length < kFidRecordHeader + kHandleHeader) {
        return false;
    }
    // Records are only 4-byte aligned and hold packed fields: copied, never
    // read in place.
    __kernel_fsid_t fsid{};
    std::memcpy(&fsid, record + sizeof(fanotify_event_info_header), sizeof(fsid));
    std::uint32_t bytes = 0;
    std::int32_t type = 0;
    const unsigned char* at = record + kFidRecordHeader;
    std::memcpy(&bytes, at, sizeof(bytes));
    std::memcpy(&type, at + sizeof(bytes), sizeof(type));
    // For example, an 8-byte handle ends 28 bytes into the record. A name, if any, starts there.
    const std::size_t handleEnd = kFidRecordHeader + kHandleHeader + bytes;
    // A zero-length handle, or one longer than kMaxBytes, would not fit ReportedHandle::data and
    // is refused. So is one that runs past the record.
    if (bytes == 0 || bytes > ReportedHandle::kMaxBytes || handleEnd > length) {
        return false;
    }
    // Every record of one event names the same file system.
    if (info.hasFsid && (info.fsid[0] != fsid.val[0] || info.fsid[1] != fsid.val[1])) {
        return false;
    }
    info.hasFsid = true;
    info.fsid[0] = fsid.val[0];
    info.fsid[1] = fsid.val[1];
    handle.present = true;
    handle.type = type;
    handle.bytes = bytes;
    std::memcpy(handle.data, at + kHandleHeader, bytes);
    // The name is NUL-terminated inside the record's own length. One without a terminator is
    // treated as malformed.
    if (named && name != nullptr) {
        const char* text = reinterpret_cast<const char*>(record + handleEnd);
        const std::size_t room = length - handleEnd;
        const void* end = std::memchr(text, '\0', room);
        if (end == nullptr) {
            return false;
        }
        name->assign(text, static_cast<const char*>(end));
    }
    return true;
}

} // namespace

// The identifier stays all zero when no handle was reported, when it is longer than
// VIDER_FID_HANDLE_WORDS words of 4 bytes, or when the conversion fails.
vider_fid ReportedHandle::identifier(std::uint64_t dev) const
{
    vider_fid fid{};
    if (!present) {
        return fid;
    }
    HandleBuffer buffer{};
    if (bytes > VIDER_FID_HANDLE_WORDS * 4U) {
        return fid;
    }
    struct file_handle* handle = buffer.handle();
    handle->handle_bytes = bytes;
    handle->handle_type = type;
    std::memcpy(handle->f_handle, data, bytes);
    if (!identifierFromHandle(dev, *handle, fid)) {
        // Reset so that a failed conversion yields zero rather than a partly written identifier.
        fid = vider_fid{};
    }
    return fid;
}

std::string ReportedHandle::key() const
{
    // The fixed-size type comes first and the handle bytes after it. Two keys are therefore equal
    // only when both type and bytes are equal.
    std::string key(reinterpret_cast<const char*>(&type), sizeof(type));
    key.append(reinterpret_cast<const char*>(data), bytes);
    return key;
}

bool parseFanotifyInfo(const unsigned char* records, std::size_t length, FanotifyInfo& info)
{
    std::size_t offset = 0;
    while (offset < length) {
        if (length - offset < sizeof(fanotify_event_info_header)) {
            return false;
        }
        fanotify_event_info_header header{};
        std::memcpy(&header, records + offset, sizeof(header));
        // A length below the header's size would stop offset from advancing. A length past the end
        // would read outside the buffer. Both reject the whole parse.
        if (header.len < sizeof(header) || header.len > length - offset) {
            return false;
        }
        const unsigned char* record = records + offset;
        bool good = true;
        switch (header.info_type) {
        case FAN_EVENT_INFO_TYPE_FID:
            good = readHandleRecord(record, header.len, false, info, info.object, nullptr);
            break;
        case FAN_EVENT_INFO_TYPE_DFID:
            // A DFID record carries no name, so one left from an earlier record is cleared.
            info.name.clear();
            good = readHandleRecord(record, header.len, false, info, info.directory, nullptr);
            break;
        case FAN_EVENT_INFO_TYPE_DFID_NAME:
        // The old half of a rename fills the same directory and name as DFID_NAME.
        case FAN_EVENT_INFO_TYPE_OLD_DFID_NAME:
            good = readHandleRecord(record, header.len, true, info, info.directory, &info.name);
            break;
        case FAN_EVENT_INFO_TYPE_NEW_DFID_NAME:
            good = readHandleRecord(record, header.len, true, info, info.newDirectory, &info.newName);
            break;
        default:
            // Unhandled types are skipped whole, since offset still advances by their length.
            break; // process descriptors, errors, ranges: not asked for
        }
        if (!good) {
            return false;
        }
        offset += header.len;
    }
    return true;
}

} // namespace vidersim
