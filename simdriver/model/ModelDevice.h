// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_MODEL_DEVICE_H
#define VIDERSIM_MODEL_DEVICE_H

// The driver model behind the simulated node "/dev/vider" of a test program:
//
//     flrsim::DeviceNode::install(std::make_shared<vidersim::ModelDevice>());
//
// Each ioctl's record is copied in and out as the module copies it, through
// the kernel, so a bad record address is answered with EFAULT.

#include <memory>

#include "DriverModel.h"
#include "OwnProcessCaller.h"
#include "SimulatedDevice.h"

namespace vidersim {

class ModelDevice : public flrsim::Device {
public:
    explicit ModelDevice(std::unique_ptr<CaptureSource> capture = nullptr, ModelOptions options = {});

    int handleIoctl(unsigned long request, void* record) override;

    // The model itself: faults, returned entries, collecting changes, status.
    DriverModel& model() { return model_; }

private:
    DriverModel model_;
    OwnProcessCaller caller_;
};

} // namespace vidersim

#endif
