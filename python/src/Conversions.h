// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLRDRIVER_PY_CONVERSIONS_H
#define FLRDRIVER_PY_CONVERSIONS_H

// Paths and texts between Python and the library's C strings, as the os
// module converts them: str is encoded with the file-system encoding and its
// error handler (so a name os.listdir gave back round-trips, non-UTF-8 bytes
// included), bytes pass as they are, and an embedded NUL byte is refused with
// ValueError instead of silently cutting the text short.

#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

namespace flrpy {

// A path argument: str, bytes or os.PathLike.
struct FsPath {
    std::string bytes;
    // The argument as given, for the error's filename.
    pybind11::object original;
};

// A text argument: str or bytes.
struct DriverText {
    std::string bytes;
};

// Text the driver or the library wrote, decoded as os.fsdecode would.
pybind11::str decodeFsText(std::string_view bytes);

} // namespace flrpy

namespace pybind11::detail {

template <>
struct type_caster<flrpy::FsPath> {
    PYBIND11_TYPE_CASTER(flrpy::FsPath, const_name("str | bytes | os.PathLike[str] | os.PathLike[bytes]"));
    bool load(handle source, bool convert);
};

template <>
struct type_caster<flrpy::DriverText> {
    PYBIND11_TYPE_CASTER(flrpy::DriverText, const_name("str | bytes"));
    bool load(handle source, bool convert);
};

} // namespace pybind11::detail

#endif
