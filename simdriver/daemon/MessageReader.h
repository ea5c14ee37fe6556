// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_MESSAGE_READER_H
#define VIDERSIM_MESSAGE_READER_H

// A connection's incoming bytes, read ahead into one buffer kept for the
// connection's life: a request's header and body arrive with one system
// call instead of one for each, and no command allocates to read them. A
// client that sends its next message early finds its bytes kept for it.

#include <sys/types.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "UniqueFd.h"

namespace vidersim::daemon {

class MessageReader {
public:
    explicit MessageReader(int fd);

    // Makes at least `size` bytes of the current message available at
    // data() (fewer only at end of stream or on an error): the count
    // available, or a negated errno. A descriptor that came as SCM_RIGHTS
    // while reading is kept for the current message (the first one; any
    // others are closed). With `readAhead` false nothing beyond `size` is
    // read: a client sends its next request right behind a confirmation,
    // and that request's descriptor must stay with it.
    ssize_t fill(std::size_t size, bool readAhead = true);

    const unsigned char* data() const { return buffer_.data() + start_; }

    // The current message is over after `size` bytes; bytes beyond those not
    // yet read are read and dropped. Its bytes already read stay at the
    // same place until the next fill(). A descriptor not taken is closed.
    // 0, or a negated errno (EPIPE at end of stream).
    int finish(std::size_t size);

    // The descriptor that came with the current message (none: -1).
    vidersim::UniqueFd takeDescriptor() { return std::move(passed_); }

private:
    int fd_;
    std::vector<unsigned char> buffer_;
    std::size_t start_ = 0; // where the current message begins
    std::size_t end_ = 0;   // one past the last byte read
    vidersim::UniqueFd passed_;
};

} // namespace vidersim::daemon

#endif
