// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLR_DRIVER_TEXT_FIELD_H
#define FLR_DRIVER_TEXT_FIELD_H

// Fixed-width text fields of the request records (paths, injected texts).

#include <cstddef>
#include <cstring>
#include <string>

namespace flr {

// Refuses a null string argument: OxException with code EINVAL, naming the
// command that was therefore not sent.
[[noreturn]] void throwNullText(const char* function, const char* commandName);

// Fills an N-byte field from a caller's string: the string's bytes, then zero
// bytes to the end of the field, and always a NUL in the last byte, so that a
// string of N bytes or more arrives as its first N-1 bytes, without error.
// A null string is refused before anything is sent.
template <std::size_t N>
void copyTextField(char (&field)[N], const char* text, const char* function, const char* commandName)
{
    static_assert(N > 0, "a text field has room for its NUL");
    if (text == nullptr) {
        throwNullText(function, commandName);
    }
    // Copying N-1 bytes and then writing the last one gives the same field
    // as copying N (strncpy zero-fills either way), in the form the compiler
    // recognises as deliberate truncation rather than warning about it.
    std::strncpy(field, text, N - 1);
    field[N - 1] = '\0';
}

// The text a driver wrote into an N-byte field: its bytes up to the first
// NUL, or all N bytes when it holds none; never read past the field.
template <std::size_t N>
std::string textFromField(const char (&field)[N])
{
    const void* nul = std::memchr(field, '\0', N);
    return std::string(field, nul != nullptr ? static_cast<const char*>(nul) : field + N);
}

} // namespace flr

#endif
