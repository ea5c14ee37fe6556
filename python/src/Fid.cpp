// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Fid.h"

#include <cstring>
#include <string>

#include <vider_entry.h>

namespace py = pybind11;

namespace flrpy {
namespace {

// Shared by the constructor and unpickling. A wrong buffer shape raises TypeError. A wrong length
// raises ValueError naming that length, so 20 bytes give "not 20".
Fid fromBytesLike(const py::buffer& data)
{
    const py::buffer_info info = data.request();
    if (info.ndim != 1 || info.itemsize != 1) {
        throw py::type_error("a FID is built from a bytes-like object of 24 bytes");
    }
    if (info.size != static_cast<py::ssize_t>(sizeof(fsf_fid))) {
        throw py::value_error("a FID is 24 bytes, not " + std::to_string(info.size));
    }
    Fid fid;
    std::memcpy(fid.value.bytes, info.ptr, sizeof fid.value.bytes);
    return fid;
}

// fidFromHex returns an empty optional when the text does not parse, and that becomes ValueError.
Fid fromHex(const py::str& text)
{
    const std::string digits = text;
    const auto fid = vider::fidFromHex<fsf_fid>(digits);
    if (!fid) {
        throw py::value_error("a FID in hex is exactly 48 hexadecimal digits");
    }
    return Fid{*fid};
}

// Used by __bytes__, __hash__ and pickling, so the hash and the pickled state both come from the
// same 24 bytes.
py::bytes asBytes(const Fid& fid)
{
    return py::bytes(reinterpret_cast<const char*>(fid.value.bytes), sizeof fid.value.bytes);
}

} // namespace

// An all-zero identifier names no file, so it maps to None and no FID object is built.
py::object fidOrNone(const fsf_fid& fid)
{
    if (vider::isZeroFid(fid)) {
        return py::none();
    }
    return py::cast(Fid{fid});
}

// Copies sizeof(fsf_fid) bytes of the protocol's identifier into an fsf_fid, then applies the same
// all-zero test.
py::object fidOrNone(const vider_fid& fid)
{
    fsf_fid copy;
    std::memcpy(copy.bytes, &fid, sizeof copy.bytes);
    return fidOrNone(copy);
}

// The FID class is immutable: it exposes no setters, and every constructor path returns a new Fid.
void bindFid(py::module_& module)
{
    py::class_<Fid>(module, "FID", R"doc(
The driver's identifier of one file: 24 bytes, immutable and hashable.

``get_fid`` returns it, journal entries carry it, and the methods that name a
file take it. ``bytes(fid)`` gives the 24 bytes, ``fid.hex()`` the 48
hexadecimal digits flrctl prints, and ``FID.fromhex()`` and ``FID(data)``
build one back. Two identifiers are equal when their bytes are.
)doc")
        .def(py::init(&fromBytesLike), py::arg("data"),
             "The identifier whose 24 bytes are ``data`` (bytes, bytearray, memoryview, ...).")
        .def_static("fromhex", &fromHex, py::arg("text"),
                    "The identifier written as 48 hexadecimal digits, as ``hex()`` and flrctl write it.")
        .def("hex", [](const Fid& fid) { return vider::fidToHex(fid.value); },
             "The 24 bytes as 48 lower-case hexadecimal digits.")
        .def("__bytes__", &asBytes, "The 24 bytes.")
        .def_property_readonly("fs_id", [](const Fid& fid) { return vider::fsIdOfFid(fid.value); },
                               "The file system the file belongs to (its ``st_dev``).")
        .def("__eq__", [](const Fid& a, const Fid& b) { return vider::sameFid(a.value, b.value); }, py::is_operator())
        .def("__ne__", [](const Fid& a, const Fid& b) { return !vider::sameFid(a.value, b.value); }, py::is_operator())
        .def("__hash__", [](const Fid& fid) { return py::hash(asBytes(fid)); })
        .def("__repr__", [](const Fid& fid) { return "FID.fromhex('" + vider::fidToHex(fid.value) + "')"; })
        .def(py::pickle([](const Fid& fid) { return py::make_tuple(asBytes(fid)); },
                        [](const py::tuple& state) {
                            // The pickled state is a one-tuple holding the bytes. Restoring it
                            // goes through fromBytesLike, so the same type and length checks
                            // apply.
                            if (state.size() != 1) {
                                throw py::value_error("a pickled FID holds its 24 bytes");
                            }
                            return fromBytesLike(state[0].cast<py::buffer>());
                        }));
}

} // namespace flrpy
