// SPDX-License-Identifier: LGPL-2.1-or-later
/*
 * Reading the journal, for programs built on FlrDriver: a checked view of one
 * entry as FlrDriver::getNextJournalEntry delivers it, the text form of file
 * identifiers, and an owner for the journal buffer pair.
 *
 * Header-only C++17 with the standard library and vider_protocol.h; it needs
 * nothing from the shared library, so a program that only decodes saved
 * entries includes it alone.
 *
 *   vider::JournalBuffer buffer;
 *   while (driver.getNextJournalEntry(buffer.data(), buffer.capacity())) {
 *       const vider::EntryView entry = buffer.entry();
 *       if (!entry) { report(entry.reason()); continue; }
 *       if (entry.isChange()) { use(entry.kind(), entry.fid(), entry.parent(), entry.name()); }
 *   }
 *
 * The view copies the fixed-layout parts (the header and a change's
 * struct vider_change) out of the buffer with memcpy, so the buffer may hold
 * the entry at any address; the text and the TWRITE block are views into the
 * buffer and are valid until it is read into again or released. Decoding
 * never reads a byte past the smaller of the entry's length and the buffer,
 * and never throws: an entry that disagrees with the layout is refused with
 * the reason, and what can be read of its header stays available.
 */
#ifndef VIDER_ENTRY_H
#define VIDER_ENTRY_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "vider_protocol.h"

namespace vider {

// The kind's name as tools print it ("capture-start", "create", ...), or
// "unknown" for a number the protocol does not define.
inline const char* kindName(std::uint32_t kind) noexcept
{
    switch (kind) {
    case VIDER_ENTRY_CAPTURE_START: return "capture-start";
    case VIDER_ENTRY_CAPTURE_STOP: return "capture-stop";
    case VIDER_ENTRY_NOOP: return "noop";
    case VIDER_ENTRY_SNAP: return "snap";
    case VIDER_ENTRY_STUB: return "stub";
    case VIDER_ENTRY_UNSTUB: return "unstub";
    case VIDER_ENTRY_TWRITE: return "twrite";
    case VIDER_ENTRY_CREATE: return "create";
    case VIDER_ENTRY_WRITE: return "write";
    case VIDER_ENTRY_ATTRIB: return "attrib";
    case VIDER_ENTRY_RENAME: return "rename";
    case VIDER_ENTRY_DELETE: return "delete";
    case VIDER_ENTRY_ACCESS: return "access";
    case VIDER_ENTRY_OVERFLOW: return "overflow";
    default: return "unknown";
    }
}

// Kinds that describe a change to a file: text is the name(s), data one
// struct vider_change.
inline bool isChangeKind(std::uint32_t kind) noexcept
{
    return kind >= VIDER_ENTRY_CREATE && kind <= VIDER_ENTRY_ACCESS;
}

// ---------------------------------------------------------------------------
// File identifiers as text: the 24 bytes in order, two lower-case hex digits
// each. Byte for byte, so the text is exact whatever the driver put in the
// identifier and the same on every host; upper-case digits are read too.

inline constexpr std::size_t kFidTextLength = 2 * sizeof(vider_fid);

// Any 24-byte trivially copyable identifier (vider_fid, FlrDriver's fsf_fid).
template <typename Fid>
inline constexpr bool isFidType = sizeof(Fid) == sizeof(vider_fid) && std::is_trivially_copyable_v<Fid>;

template <typename Fid>
std::string fidToHex(const Fid& fid)
{
    static_assert(isFidType<Fid>, "a file identifier is 24 trivially copyable bytes");
    static constexpr char kDigits[] = "0123456789abcdef";
    unsigned char bytes[sizeof(vider_fid)];
    std::memcpy(bytes, &fid, sizeof bytes);
    std::string text(kFidTextLength, '0');
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0xf];
    }
    return text;
}

namespace detail {
inline int hexDigitValue(char digit) noexcept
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
} // namespace detail

// Nothing unless `text` is exactly kFidTextLength hex digits.
template <typename Fid = vider_fid>
std::optional<Fid> fidFromHex(std::string_view text) noexcept
{
    static_assert(isFidType<Fid>, "a file identifier is 24 trivially copyable bytes");
    if (text.size() != kFidTextLength) {
        return std::nullopt;
    }
    unsigned char bytes[sizeof(vider_fid)];
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
        const int high = detail::hexDigitValue(text[2 * i]);
        const int low = detail::hexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes[i] = static_cast<unsigned char>(high << 4 | low);
    }
    Fid fid{};
    std::memcpy(&fid, bytes, sizeof bytes);
    return fid;
}

// All zero: the driver could not identify the file, or the kind names none.
template <typename Fid>
bool isZeroFid(const Fid& fid) noexcept
{
    static_assert(isFidType<Fid>, "a file identifier is 24 trivially copyable bytes");
    static constexpr unsigned char kZero[sizeof(vider_fid)] = {};
    return std::memcmp(&fid, kZero, sizeof kZero) == 0;
}

// Identifiers compare byte for byte.
template <typename Fid>
bool sameFid(const Fid& a, const Fid& b) noexcept
{
    static_assert(isFidType<Fid>, "a file identifier is 24 trivially copyable bytes");
    return std::memcmp(&a, &b, sizeof(vider_fid)) == 0;
}

// The file system an identifier belongs to (its `dev`, host byte order).
template <typename Fid>
std::uint64_t fsIdOfFid(const Fid& fid) noexcept
{
    static_assert(isFidType<Fid>, "a file identifier is 24 trivially copyable bytes");
    std::uint64_t dev = 0;
    std::memcpy(&dev, reinterpret_cast<const unsigned char*>(&fid) + offsetof(vider_fid, dev), sizeof dev);
    return dev;
}

// ---------------------------------------------------------------------------
// Why an entry was refused. Checked in this order, so the first that applies
// is the one reported.
enum class Refusal {
    None,
    ShortBuffer,       // the buffer cannot hold an entry header
    ShortEntry,        // the entry's length is less than its header
    LengthPastBuffer,  // the entry's length runs past the buffer
    TextPastEntry,     // text_length runs past the entry's length
    DataPastEntry,     // data_length (a TWRITE block, a change record) runs past the entry
    LengthsDisagree,   // length is not header + text + data
    UnknownKind,       // a kind the protocol does not define
    UnexpectedText,    // text on a kind that carries none
    UnexpectedData,    // data on a kind that carries none
    ChangeRecordSize,  // a change whose data is not one struct vider_change
    NamePastText,      // a change's name_length runs past its text
    NameNotWholeText,  // a change other than a rename whose name is not all its text
};

// The refusal in a few words.
inline const char* refusalText(Refusal refusal) noexcept
{
    switch (refusal) {
    case Refusal::None: return "none";
    case Refusal::ShortBuffer: return "buffer shorter than an entry header";
    case Refusal::ShortEntry: return "entry length shorter than its header";
    case Refusal::LengthPastBuffer: return "entry length past the buffer";
    case Refusal::TextPastEntry: return "text length past the entry";
    case Refusal::DataPastEntry: return "data block past the entry";
    case Refusal::LengthsDisagree: return "entry length is not header, text and data";
    case Refusal::UnknownKind: return "unknown entry kind";
    case Refusal::UnexpectedText: return "text on a kind that carries none";
    case Refusal::UnexpectedData: return "data on a kind that carries none";
    case Refusal::ChangeRecordSize: return "change record of the wrong size";
    case Refusal::NamePastText: return "name length past the text";
    case Refusal::NameNotWholeText: return "name length is not the whole text";
    }
    return "unknown refusal";
}

// An entry refused by EntryView::decodeOrThrow.
class EntryError : public std::runtime_error {
public:
    EntryError(Refusal refusal, const std::string& what) : std::runtime_error(what), refusal_(refusal) {}
    Refusal refusal() const noexcept { return refusal_; }

private:
    Refusal refusal_;
};

class EntryView {
public:
    // A view refused as ShortBuffer, as for an empty buffer.
    EntryView() noexcept = default;

    // Decodes the entry at the start of `buffer`, which holds `size` bytes
    // (the capacity FlrDriver::getNextJournalEntry reports). Never throws;
    // check ok() (or the view as a bool) before using the entry.
    static EntryView decode(const void* buffer, std::size_t size) noexcept
    {
        EntryView view;
        view.check(static_cast<const unsigned char*>(buffer), size);
        return view;
    }

    // As decode, throwing EntryError with reason() when the entry is refused.
    static EntryView decodeOrThrow(const void* buffer, std::size_t size)
    {
        EntryView view = decode(buffer, size);
        if (!view) {
            throw EntryError(view.refusal(), view.reason());
        }
        return view;
    }

    bool ok() const noexcept { return refusal_ == Refusal::None; }
    explicit operator bool() const noexcept { return ok(); }
    Refusal refusal() const noexcept { return refusal_; }
    // "entry length 300 past the buffer of 256 bytes": the refusal with the
    // figures that show it; empty for an entry that was decoded.
    std::string reason() const
    {
        const std::string a = std::to_string(first_);
        const std::string b = std::to_string(second_);
        switch (refusal_) {
        case Refusal::None: return {};
        case Refusal::ShortBuffer:
            return "buffer of " + b + " bytes is shorter than an entry header (" + a + " bytes)";
        case Refusal::ShortEntry: return "entry length " + a + " is shorter than its header (" + b + " bytes)";
        case Refusal::LengthPastBuffer: return "entry length " + a + " past the buffer of " + b + " bytes";
        case Refusal::TextPastEntry: return "text length " + a + " past the entry's " + b + " bytes after its header";
        case Refusal::DataPastEntry:
            return std::string(header_.kind == VIDER_ENTRY_TWRITE ? "TWRITE block" : "data block") + " of " + a +
                   " bytes past the entry's " + b + " bytes after its text";
        case Refusal::LengthsDisagree:
            return "entry length " + a + " is not header, text and data (" + b + " bytes)";
        case Refusal::UnknownKind: return "unknown entry kind " + a;
        case Refusal::UnexpectedText: return "text of " + a + " bytes on a " + vider::kindName(header_.kind) + " entry";
        case Refusal::UnexpectedData: return "data of " + a + " bytes on a " + vider::kindName(header_.kind) + " entry";
        case Refusal::ChangeRecordSize:
            return "change record of " + a + " bytes, not " + b + " (struct vider_change)";
        case Refusal::NamePastText: return "name length " + a + " past the text of " + b + " bytes";
        case Refusal::NameNotWholeText:
            return "name length " + a + " is not the whole text of " + b + " bytes on a " + vider::kindName(header_.kind) +
                   " entry";
        }
        return refusalText(refusal_);
    }

    // Whether the header could be read (the buffer holds one): header()
    // and the accessors below hold its fields, even on a refused entry.
    bool hasHeader() const noexcept { return hasHeader_; }
    const vider_journal_entry& header() const noexcept { return header_; }
    std::uint64_t sequence() const noexcept { return header_.sequence; }
    std::uint32_t kind() const noexcept { return header_.kind; }
    const char* kindName() const noexcept { return vider::kindName(header_.kind); }
    std::uint32_t length() const noexcept { return header_.length; }
    std::uint64_t fsId() const noexcept { return header_.fs_id; }
    const vider_fid& fid() const noexcept { return header_.fid; }
    // Capture options, SNAP value, TWRITE value64 or overflow count, as
    // delivered; options and SNAP values are signed, see signedValue().
    std::uint64_t value() const noexcept { return header_.value; }
    std::int64_t signedValue() const noexcept { return static_cast<std::int64_t>(header_.value); }

    // The bytes of the buffer the entry covers: its length, at least its
    // header, at most the buffer; for showing a refused entry's bytes.
    std::size_t extent() const noexcept { return extent_; }

    // Decoded entries only: the whole text (a path, SNAP or STUB text,
    // overflow reason, or a change's name(s)) and data block.
    std::string_view text() const noexcept { return text_; }
    const unsigned char* data() const noexcept { return data_; }
    std::size_t dataLength() const noexcept { return ok() ? header_.data_length : 0; }
    // The TWRITE block: the caller's bytes (empty on other kinds).
    std::string_view twriteBlock() const noexcept
    {
        if (!ok() || header_.kind != VIDER_ENTRY_TWRITE || data_ == nullptr) {
            return {};
        }
        return {reinterpret_cast<const char*>(data_), header_.data_length};
    }

    // Change entries (isChange()): the name within its directory (a
    // rename's old name), a rename's new name, the directory holding the
    // (old) name, a rename's new directory, and whether it is a directory.
    bool isChange() const noexcept { return ok() && isChangeKind(header_.kind); }
    std::string_view name() const noexcept { return isChange() ? text_.substr(0, change_.name_length) : std::string_view{}; }
    std::string_view newName() const noexcept
    {
        return isChange() && header_.kind == VIDER_ENTRY_RENAME ? text_.substr(change_.name_length) : std::string_view{};
    }
    const vider_fid& parent() const noexcept { return change_.parent; }
    const vider_fid& newParent() const noexcept { return change_.new_parent; }
    std::uint32_t changeFlags() const noexcept { return change_.flags; }
    bool isDirectory() const noexcept { return (change_.flags & VIDER_CHANGE_DIRECTORY) != 0; }
    // The whole change record (zero unless isChange()).
    const vider_change& change() const noexcept { return change_; }

private:
    void refuse(Refusal refusal, std::uint64_t first, std::uint64_t second) noexcept
    {
        refusal_ = refusal;
        first_ = first;
        second_ = second;
        text_ = {};
        data_ = nullptr;
        change_ = vider_change{};
    }

    void check(const unsigned char* bytes, std::size_t size) noexcept
    {
        constexpr std::size_t kHeader = sizeof(vider_journal_entry);
        if (bytes == nullptr || size < kHeader) {
            extent_ = bytes == nullptr ? 0 : size;
            refuse(Refusal::ShortBuffer, kHeader, bytes == nullptr ? 0 : size);
            return;
        }
        std::memcpy(&header_, bytes, kHeader);
        hasHeader_ = true;
        refusal_ = Refusal::None;
        const std::uint64_t length = header_.length;
        extent_ = length < kHeader ? kHeader : (length > size ? size : static_cast<std::size_t>(length));
        if (length < kHeader) {
            return refuse(Refusal::ShortEntry, length, kHeader);
        }
        if (length > size) {
            return refuse(Refusal::LengthPastBuffer, length, size);
        }
        const std::uint64_t afterHeader = length - kHeader;
        if (header_.text_length > afterHeader) {
            return refuse(Refusal::TextPastEntry, header_.text_length, afterHeader);
        }
        const std::uint64_t afterText = afterHeader - header_.text_length;
        if (header_.data_length > afterText) {
            return refuse(Refusal::DataPastEntry, header_.data_length, afterText);
        }
        if (header_.data_length != afterText) {
            return refuse(Refusal::LengthsDisagree, length,
                          std::uint64_t{kHeader} + header_.text_length + header_.data_length);
        }
        if (std::string_view(kindName()) == "unknown") {
            return refuse(Refusal::UnknownKind, header_.kind, 0);
        }
        const bool carriesText = header_.kind != VIDER_ENTRY_NOOP && header_.kind != VIDER_ENTRY_UNSTUB &&
                                 header_.kind != VIDER_ENTRY_TWRITE;
        const bool carriesData = header_.kind == VIDER_ENTRY_TWRITE || isChangeKind(header_.kind);
        if (!carriesText && header_.text_length != 0) {
            return refuse(Refusal::UnexpectedText, header_.text_length, 0);
        }
        if (!carriesData && header_.data_length != 0) {
            return refuse(Refusal::UnexpectedData, header_.data_length, 0);
        }
        text_ = std::string_view(reinterpret_cast<const char*>(bytes + kHeader), header_.text_length);
        data_ = bytes + kHeader + header_.text_length;
        if (!isChangeKind(header_.kind)) {
            return;
        }
        if (header_.data_length != sizeof(vider_change)) {
            return refuse(Refusal::ChangeRecordSize, header_.data_length, sizeof(vider_change));
        }
        std::memcpy(&change_, data_, sizeof change_);
        // A rename's text is the old name then the new one; any other
        // change's text is its one name, whole.
        if (change_.name_length > header_.text_length) {
            return refuse(Refusal::NamePastText, change_.name_length, header_.text_length);
        }
        if (header_.kind != VIDER_ENTRY_RENAME && change_.name_length != header_.text_length) {
            return refuse(Refusal::NameNotWholeText, change_.name_length, header_.text_length);
        }
    }

    Refusal refusal_ = Refusal::ShortBuffer;
    std::uint64_t first_ = sizeof(vider_journal_entry);
    std::uint64_t second_ = 0;
    bool hasHeader_ = false;
    vider_journal_entry header_{};
    vider_change change_{};
    std::string_view text_;
    const unsigned char* data_ = nullptr;
    std::size_t extent_ = 0;
};

// ---------------------------------------------------------------------------
// The buffer pair FlrDriver::getNextJournalEntry reads into: the library
// allocates it and grows it with realloc, and the caller releases it with
// free. This owner does that release, so a method that throws between two
// reads leaks nothing. Move-only.
class JournalBuffer {
public:
    JournalBuffer() noexcept = default;
    ~JournalBuffer() { std::free(data_); }
    JournalBuffer(const JournalBuffer&) = delete;
    JournalBuffer& operator=(const JournalBuffer&) = delete;
    JournalBuffer(JournalBuffer&& other) noexcept : data_(other.data_), capacity_(other.capacity_)
    {
        other.data_ = nullptr;
        other.capacity_ = 0;
    }
    JournalBuffer& operator=(JournalBuffer&& other) noexcept
    {
        if (this != &other) {
            std::free(data_);
            data_ = other.data_;
            capacity_ = other.capacity_;
            other.data_ = nullptr;
            other.capacity_ = 0;
        }
        return *this;
    }

    // The pair as getNextJournalEntry(void*&, int&) takes it.
    void*& data() noexcept { return data_; }
    int& capacity() noexcept { return capacity_; }
    int capacity() const noexcept { return capacity_; }

    const void* bytes() const noexcept { return data_; }
    std::size_t size() const noexcept { return data_ != nullptr && capacity_ > 0 ? static_cast<std::size_t>(capacity_) : 0; }

    // The entry last read into the buffer.
    EntryView entry() const noexcept { return EntryView::decode(data_, size()); }

    // Zeroes the buffer (allocating `initialCapacity` zeroed bytes the first
    // time), so that bytes the driver does not write are zero rather than a
    // previous entry's. Throws std::bad_alloc when it cannot allocate.
    void zero(int initialCapacity = 8192)
    {
        if (data_ == nullptr) {
            const std::size_t bytes = initialCapacity > 0 ? static_cast<std::size_t>(initialCapacity) : 1;
            data_ = std::calloc(bytes, 1);
            if (data_ == nullptr) {
                throw std::bad_alloc();
            }
            capacity_ = static_cast<int>(bytes);
            return;
        }
        std::memset(data_, 0, size());
    }

    // Releases the buffer now; the next read allocates a fresh one.
    void reset() noexcept
    {
        std::free(data_);
        data_ = nullptr;
        capacity_ = 0;
    }

private:
    void* data_ = nullptr;
    int capacity_ = 0;
};

} // namespace vider

#endif // VIDER_ENTRY_H
