// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLRSIM_RECORD_BYTES_H
#define FLRSIM_RECORD_BYTES_H

// Reading and writing request records as the bytes that crossed the device
// boundary, at literal offsets, in host byte order.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace flrsim {

using Bytes = std::vector<std::uint8_t>;

inline void requireRange(const Bytes& bytes, std::size_t offset, std::size_t width)
{
    if (offset > bytes.size() || width > bytes.size() - offset) {
        throw std::out_of_range("field lies outside the record");
    }
}

// The value of a field of type T at `offset`.
template <typename T>
T fieldAt(const Bytes& bytes, std::size_t offset)
{
    requireRange(bytes, offset, sizeof(T));
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// The bytes of a value, as it lies in memory on this host.
template <typename T>
Bytes bytesOf(const T& value)
{
    Bytes bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

// The text of a `width`-byte field: its bytes up to the first NUL, or the
// whole field if it holds none.
inline std::string textAt(const Bytes& bytes, std::size_t offset, std::size_t width)
{
    requireRange(bytes, offset, width);
    const char* begin = reinterpret_cast<const char*>(bytes.data() + offset);
    const void* nul = std::memchr(begin, '\0', width);
    return std::string(begin, nul != nullptr ? static_cast<const char*>(nul) : begin + width);
}

// `width` bytes at `offset`.
inline Bytes sliceAt(const Bytes& bytes, std::size_t offset, std::size_t width)
{
    requireRange(bytes, offset, width);
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                 bytes.begin() + static_cast<std::ptrdiff_t>(offset + width));
}

inline bool allZero(const Bytes& bytes, std::size_t offset, std::size_t width)
{
    requireRange(bytes, offset, width);
    for (std::size_t i = offset; i < offset + width; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

} // namespace flrsim

#endif
