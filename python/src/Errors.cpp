// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Errors.h"

#include "Conversions.h"

#include <cstring>
#include <string>

namespace py = pybind11;

namespace flrpy {
namespace {

// The library's text for an allocation it could not make (journal buffer).
constexpr const char* kNoMemory = "Not enough memory";

// Kept for the life of the interpreter: the module never unloads.
PyObject* makeError = nullptr;

// An empty suffix never matches, so an empty system text cannot match the end of every message.
bool endsWith(const std::string& text, const char* suffix)
{
    const std::size_t length = std::strlen(suffix);
    return length != 0 && text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

} // namespace

void loadErrorTypes()
{
    py::object types = py::module_::import("flrdriver._types");
    makeError = py::object(types.attr("_make_error")).release().ptr();
}

// Tries errno values 1 to 255 in ascending order and returns the first whose strerror_r text ends
// the message and follows ": ". For example, "...: No such file or directory" gives ENOENT.
// Numbers whose text starts with "Unknown error" are skipped. This relies on the GNU strerror_r,
// which returns a char pointer.
int errnoFromMessage(const std::string& message)
{
    // glibc's errno values stay below 134; 256 leaves room.
    for (int number = 1; number < 256; ++number) {
        char scratch[256];
        const char* text = strerror_r(number, scratch, sizeof scratch);
        if (std::strncmp(text, "Unknown error", 13) != 0 && endsWith(message, text)) {
            const std::size_t start = message.size() - std::strlen(text);
            // The text follows ": " in the library's messages.
            if (start >= 2 && message.compare(start - 2, 2, ": ") == 0) {
                return number;
            }
        }
    }
    return 0;
}

// Code -1 with a message starting with kNoMemory becomes MemoryError. Otherwise errno is the code,
// or is recovered from the text when the code is -1. strerror is the system text when one is
// known, and the library's message otherwise.
void raiseDriverError(const OxException& failure, const CallSite& site, py::handle filename)
{
    const std::string& message = failure.message();
    if (failure.code() == -1 && message.rfind(kNoMemory, 0) == 0) {
        PyErr_SetString(PyExc_MemoryError, message.c_str());
        throw py::error_already_set();
    }
    int number = failure.code();
    if (number == -1) {
        number = errnoFromMessage(message);
    }
    py::object errnoValue = py::none();
    py::object strerror = decodeFsText(message);
    if (number > 0) {
        errnoValue = py::int_(number);
        char scratch[256];
        const char* text = strerror_r(number, scratch, sizeof scratch);
        if (std::strncmp(text, "Unknown error", 13) != 0) {
            strerror = py::str(text);
        }
    }
    py::object command = site.command != nullptr ? py::object(py::str(site.command)) : py::object(py::none());
    py::object error = py::reinterpret_borrow<py::object>(makeError)(
        errnoValue, strerror, decodeFsText(message), decodeFsText(failure.function()), py::str(site.method), command,
        filename.is_none() ? py::object(py::none()) : py::reinterpret_borrow<py::object>(filename));
    // Raising with the object's own type lets Python see whichever subclass _make_error produced.
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
    throw py::error_already_set();
}

} // namespace flrpy
