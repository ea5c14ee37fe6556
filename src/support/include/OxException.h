// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef OX_EXCEPTION_H
#define OX_EXCEPTION_H

#include <exception>
#include <string>

#include "OxExport.h"

// The one exception type of the platform: where a failure happened (function,
// file, line), what happened (message) and its error code.
class OX_EXPORT OxException : public std::exception {
public:
    OxException(const char* function, const std::string& message, const char* file, int line, int code);
    OxException(const char* function, const char* message, const char* file, int line, int code);

    const char* what() const noexcept override;

    const std::string& function() const noexcept { return function_; }
    const std::string& message() const noexcept { return message_; }
    const std::string& file() const noexcept { return file_; }
    int line() const noexcept { return line_; }
    int code() const noexcept { return code_; }

private:
    // Copies, not pointers: the message a thrower builds dies before the throw.
    std::string function_;
    std::string message_;
    std::string file_;
    int line_;
    int code_;
};

#endif
