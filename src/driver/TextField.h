// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLR_DRIVER_TEXT_FIELD_H
#define FLR_DRIVER_TEXT_FIELD_H

// Fixed-width text fields of the request records (paths, injected texts).

#include <string.h> // strnlen

#include <cstddef>
#include <cstring>
#include <string>

namespace flr {

// Refuses a null string argument: OxException with code EINVAL, naming the
// command that was therefore not sent.
[[noreturn, gnu::cold]] void throwNullText(const char* function, const char* commandName);

// Fills an N-byte field from a caller's string: the string's bytes, then zero
// bytes to the end of the field, and always a NUL in the last byte, so that a
// string of N bytes or more arrives as its first N-1 bytes, without error.
// A null string is refused before anything is sent.
//
// Every byte of the field is written exactly once (the text, then the zeros
// after it), so the record holding it need not be cleared beforehand: for a
// path that is 2 KiB of stores saved on every call.
template <std::size_t N>
void copyTextField(char (&field)[N], const char* text, const char* function, const char* commandName)
{
    static_assert(N > 0, "a text field has room for its NUL");
    if (text == nullptr) {
        throwNullText(function, commandName);
    }
    const std::size_t length = ::strnlen(text, N - 1);
    std::memcpy(field, text, length);
    std::memset(field + length, 0, N - length);
}

// An empty text field: zero in every byte.
template <std::size_t N>
void clearTextField(char (&field)[N])
{
    std::memset(field, 0, N);
}

// The text a driver wrote into an N-byte field: its bytes up to the first
// NUL, or all N bytes when it holds none; never read past the field.
template <std::size_t N>
std::size_t textLengthInField(const char (&field)[N])
{
    const void* nul = std::memchr(field, '\0', N);
    return nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : N;
}

template <std::size_t N>
std::string textFromField(const char (&field)[N])
{
    return std::string(field, textLengthInField(field));
}

// The same text stored into a caller's string, reusing the room it already has.
template <std::size_t N>
void assignTextFromField(std::string& text, const char (&field)[N])
{
    text.assign(field, textLengthInField(field));
}

} // namespace flr

#endif
