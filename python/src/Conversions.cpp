// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Conversions.h"

#include <cstring>

namespace py = pybind11;

namespace flrpy {
namespace {

// The bytes of a str or bytes object, with the NUL check; false (no Python
// error set) when `source` is neither, so that another overload may match.
bool loadBytes(py::handle source, std::string& out)
{
    py::object encoded;
    if (PyUnicode_Check(source.ptr())) {
        encoded = py::reinterpret_steal<py::object>(PyUnicode_EncodeFSDefault(source.ptr()));
        if (!encoded) {
            throw py::error_already_set();
        }
    } else if (PyBytes_Check(source.ptr())) {
        encoded = py::reinterpret_borrow<py::object>(source);
    } else {
        return false;
    }
    char* data = nullptr;
    Py_ssize_t length = 0;
    if (PyBytes_AsStringAndSize(encoded.ptr(), &data, &length) != 0) {
        throw py::error_already_set();
    }
    if (std::memchr(data, '\0', static_cast<std::size_t>(length)) != nullptr) {
        throw py::value_error("embedded null byte");
    }
    out.assign(data, static_cast<std::size_t>(length));
    return true;
}

} // namespace

py::str decodeFsText(std::string_view bytes)
{
    PyObject* text = PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
    if (text == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::str>(text);
}

} // namespace flrpy

namespace pybind11::detail {

bool type_caster<flrpy::FsPath>::load(handle source, bool /*convert*/)
{
    // Integers name file systems in the overloads that take either.
    if (source.ptr() == nullptr || PyLong_Check(source.ptr())) {
        return false;
    }
    object path = reinterpret_borrow<object>(source);
    if (!PyUnicode_Check(source.ptr()) && !PyBytes_Check(source.ptr())) {
        if (!hasattr(source, "__fspath__")) {
            return false;
        }
        PyObject* fspath = PyOS_FSPath(source.ptr());
        if (fspath == nullptr) {
            throw error_already_set();
        }
        path = reinterpret_steal<object>(fspath);
    }
    if (!flrpy::loadBytes(path, value.bytes)) {
        return false;
    }
    value.original = reinterpret_borrow<object>(source);
    return true;
}

bool type_caster<flrpy::DriverText>::load(handle source, bool /*convert*/)
{
    return source.ptr() != nullptr && flrpy::loadBytes(source, value.bytes);
}

} // namespace pybind11::detail
