// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_REQUEST_CALLER_H
#define VIDERSIM_REQUEST_CALLER_H

// The client process as one command sees it behind the daemon: the only
// caller memory it can read is the data block the interposer sent with the
// request, what it writes is kept for the reply (the interposer writes it
// into the caller's buffer), and the descriptor is the one that came with
// the request as SCM_RIGHTS. Its paths start from its own working directory
// and root, reached through the connection's peer.

#include <cstdint>
#include <cstring>
#include <vector>

#include "CallerContext.h"
#include "PeerDirectories.h"

namespace vidersim::daemon {

class RequestCaller : public CallerContext {
public:
    RequestCaller(int connection, std::uint64_t blockAddress, const unsigned char* block, std::size_t blockSize,
                  int descriptor)
        : connection_(connection), blockAddress_(blockAddress), block_(block), blockSize_(blockSize),
          descriptor_(descriptor)
    {
    }

    bool readMemory(std::uint64_t address, void* to, std::size_t size) override
    {
        if (size == 0) {
            return true;
        }
        if (block_ == nullptr || address != blockAddress_ || size > blockSize_) {
            return false;
        }
        std::memcpy(to, block_, size);
        return true;
    }

    bool writeMemory(std::uint64_t address, const void* from, std::size_t size) override
    {
        const auto* bytes = static_cast<const unsigned char*>(from);
        written_.assign(bytes, bytes + size);
        writtenAddress_ = address;
        wrote_ = true;
        return true;
    }

    int descriptor(int /*callerFd*/) override { return descriptor_; }

    int lookupStart(bool relative, UniqueFd& directory) override
    {
        return peerLookupStart(connection_, relative, directory);
    }

    bool wrote() const { return wrote_; }
    std::uint64_t writtenAddress() const { return writtenAddress_; }
    const std::vector<unsigned char>& written() const { return written_; }

private:
    int connection_;
    std::uint64_t blockAddress_;
    const unsigned char* block_;
    std::size_t blockSize_;
    int descriptor_;
    bool wrote_ = false;
    std::uint64_t writtenAddress_ = 0;
    std::vector<unsigned char> written_;
};

} // namespace vidersim::daemon

#endif
