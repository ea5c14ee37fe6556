// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_TESTS_FAKE_CAPTURE_H
#define VIDERSIM_TESTS_FAKE_CAPTURE_H

// A capture source the test feeds by hand: changes it queues are what the
// next read reports, and every request of the model is written down. The
// model owns the source; the test keeps the shared log.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CaptureSource.h"

namespace vidersim::test {

struct FakeCaptureLog {
    std::vector<ChangeEvent> queued;
    std::vector<std::string> requests; // "watch <fs> <path> access=<0|1>", "unwatch <fs>", "access <fs> <0|1>"
    int watchError = 0;                // errno the next watches answer
};

class FakeCapture : public CaptureSource {
public:
    explicit FakeCapture(std::shared_ptr<FakeCaptureLog> log) : log_(std::move(log)) {}

    const char* mechanism() const override { return "fake"; }

    int watch(std::uint64_t fsId, const std::string& path, bool access) override
    {
        log_->requests.push_back("watch " + std::to_string(fsId) + " " + path + " access=" + (access ? "1" : "0"));
        return -log_->watchError;
    }

    void unwatch(std::uint64_t fsId) override { log_->requests.push_back("unwatch " + std::to_string(fsId)); }

    int setAccess(std::uint64_t fsId, bool access) override
    {
        log_->requests.push_back("access " + std::to_string(fsId) + (access ? " 1" : " 0"));
        return 0;
    }

    int descriptor() const override { return -1; }

    void read(std::vector<ChangeEvent>& changes) override
    {
        changes.insert(changes.end(), log_->queued.begin(), log_->queued.end());
        log_->queued.clear();
    }

private:
    std::shared_ptr<FakeCaptureLog> log_;
};

} // namespace vidersim::test

#endif
