// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLRDRIVER_PY_FID_H
#define FLRDRIVER_PY_FID_H

// flrdriver.FID: the driver's 24-byte file identifier as an immutable,
// hashable value.

#include <pybind11/pybind11.h>

#include <FlrDriver.h>
#include <vider_protocol.h>

namespace flrpy {

struct Fid {
    fsf_fid value{};
};

void bindFid(pybind11::module_& module);

// A FID object for `fid`, or None when it is all zero (no file named).
pybind11::object fidOrNone(const fsf_fid& fid);
pybind11::object fidOrNone(const vider_fid& fid);

} // namespace flrpy

#endif
