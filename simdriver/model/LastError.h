// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_LAST_ERROR_H
#define VIDERSIM_LAST_ERROR_H

// The last refused command, as FLR_IOC_GET_LAST_ERROR reports it: a flag set
// once anything was refused, the refusal's errno and "<COMMAND>: <reason>"
// (or "<COMMAND>: error <n>" when no reason was given).

#include <string>

#include "vider_protocol.h"

namespace vidersim {

class LastError {
public:
    // `error` is the negated errno the command answered.
    void record(const char* command, const std::string& reason, int error);
    const flr_get_last_error_args& answer() const { return last_; }

private:
    flr_get_last_error_args last_{};
};

} // namespace vidersim

#endif
