// SPDX-License-Identifier: LGPL-2.1-or-later
#include "OxException.h"

namespace {
// Building a std::string from a null pointer is undefined behaviour, so null is turned into an
// empty string here.
const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }
}

OxException::OxException(const char* function, const std::string& message, const char* file, int line, int code)
    : function_(orEmpty(function)), message_(message), file_(orEmpty(file)), line_(line), code_(code)
{
}

// Unlike the std::string overload, this one also maps a null message to an empty string.
OxException::OxException(const char* function, const char* message, const char* file, int line, int code)
    : function_(orEmpty(function)), message_(orEmpty(message)), file_(orEmpty(file)), line_(line), code_(code)
{
}

// Only the message is returned; function, file, line and code are available solely through their
// accessors.
const char* OxException::what() const noexcept { return message_.c_str(); }
