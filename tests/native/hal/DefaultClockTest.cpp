#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "SimWorlds.hpp"
#include "corvel/hal/platform/MockPlatform.hpp"
#include "corvel/hal/sim/SimWorld.hpp"

using corvel::hal::platform::MockPlatform;
using corvel::hal::sim::SimWorld;

// Runs in a process of its own: the first stepping read is the default clock's first call.
TEST(DefaultClock, FirstSteppingReadStartsTheClockAndStepsOnlyByTheTimeSinceThen) {
    auto& platform = MockPlatform::instance();
    SimWorld world = corvel::testing::differentialRobot();
    world.motorCommand = {10, 10, 0, 0};
    world.wheelSpeed = {10, 10, 0, 0};  // turning steadily, so a step's length shows in the angle
    world.sensors[0] = corvel::testing::distanceSensor(80);
    platform.attachWorld(std::make_unique<SimWorld>(world));
    platform.setSimulationEnabled(true);

    // Had the clock started with the process or the platform, the first step would be this
    // long (capped at 0.05 s).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    platform.readAnalog(0);

    const double started = platform.lastSimulationTime();
    EXPECT_GE(started, 0.0);
    EXPECT_LT(started, 0.01);
    ASSERT_TRUE(platform.withWorld([&](SimWorld& stepped) {
        EXPECT_LE(stepped.poseHistory.size(), 1U);  // no step at all if the clock stood still
        EXPECT_NEAR(stepped.wheelAngle[0], 10.0F * static_cast<float>(started), 1e-6);
    }));
}
