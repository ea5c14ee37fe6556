// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLRDRIVER_PY_DRIVER_H
#define FLRDRIVER_PY_DRIVER_H

// flrdriver.Driver: one FlrDriver handle, and the one way every method calls
// it. A call releases the GIL for as long as it waits on the driver, so
// other threads run meanwhile; the handle's lock is taken shared by calls
// and exclusively by close(), so closing from one thread while another is
// inside a call waits for that call instead of pulling the handle from
// under it.

#include <pybind11/pybind11.h>

#include <memory>
#include <shared_mutex>
#include <utility>

#include <FlrDriver.h>

#include "Errors.h"

namespace flrpy {

class Driver {
public:
    Driver();
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    void close();
    bool closed() const;

    // Runs `work(handle)` without the GIL and returns what it returns.
    // OxException becomes DriverError for `site` (its filename `filename`),
    // a closed handle ValueError, std::bad_alloc MemoryError.
    template <typename Work>
    auto call(const CallSite& site, pybind11::handle filename, Work&& work)
        -> decltype(work(std::declval<FlrDriver&>()))
    {
        try {
            pybind11::gil_scoped_release released;
            std::shared_lock<std::shared_mutex> shared(mutex_);
            if (handle_) {
                return work(*handle_);
            }
        } catch (const OxException& failure) {
            raiseDriverError(failure, site, filename);
        }
        // Only a closed handle comes here, with the GIL held again.
        throw pybind11::value_error("I/O operation on a closed Driver");
    }

private:
    std::unique_ptr<FlrDriver> handle_;
    mutable std::shared_mutex mutex_;
};

void bindDriver(pybind11::module_& module);

} // namespace flrpy

#endif
