// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLR_TESTS_DEVICE_TEST_H
#define FLR_TESTS_DEVICE_TEST_H

// Fixture for tests that talk to a scripted device: the node is present for
// the whole test, and at its end every scripted command must have been issued
// and nothing unexpected must have arrived.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "CatchOx.h"
#include "FlrDriver.h"
#include "ScriptedDevice.h"
#include "SimulatedDevice.h"

namespace flrtest {

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override { flrsim::DeviceNode::install(device); }

    void TearDown() override
    {
        EXPECT_THAT(device->problems(), ::testing::IsEmpty());
        EXPECT_EQ(device->pendingCount(), 0U) << "scripted commands were never issued";
        flrsim::DeviceNode::reset();
    }

    std::shared_ptr<flrsim::ScriptedDevice> device = std::make_shared<flrsim::ScriptedDevice>();
};

// A handle on the scripted device, opened after the node is installed and
// closed before it is removed.
class DriverTest : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        driver = std::make_unique<FlrDriver>();
    }
    void TearDown() override
    {
        driver.reset();
        DeviceTest::TearDown();
    }

    std::unique_ptr<FlrDriver> driver;
};

} // namespace flrtest

#endif
