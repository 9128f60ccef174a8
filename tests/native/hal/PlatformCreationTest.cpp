#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>

#include "corvel/hal/analog/AnalogSensor.hpp"
#include "corvel/hal/platform/MockPlatform.hpp"

using corvel::hal::analog::AnalogSensor;
using corvel::hal::platform::MockPlatform;

// Runs in a process of its own: nothing has touched the platform before.
TEST(PlatformCreation, RejectedPortsNeverCreateThePlatformTheFirstValidSensorDoes) {
    ASSERT_FALSE(MockPlatform::exists());
    for (int port : {6, -1, INT_MAX, INT_MIN}) {
        EXPECT_THROW(AnalogSensor{port}, std::out_of_range);
    }
    EXPECT_FALSE(MockPlatform::exists());

    AnalogSensor sensor(0);
    EXPECT_TRUE(MockPlatform::exists());
}
