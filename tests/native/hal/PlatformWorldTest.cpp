#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

#include "SimWorlds.hpp"
#include "corvel/hal/platform/MockPlatform.hpp"
#include "corvel/hal/sim/SimSensor.hpp"
#include "corvel/hal/sim/SimWorld.hpp"
#include "corvel/sensors/et/ETSensor.hpp"

using corvel::hal::platform::defaultTimeSource;
using corvel::hal::platform::MockPlatform;
using corvel::hal::sim::SimWorld;
using corvel::hal::sim::TableGeometry;
using corvel::sensors::et::ETSensor;
using corvel::testing::differentialRobot;
using corvel::testing::distanceSensor;
using corvel::testing::wall;

namespace {

// Attaches a world to the platform for one test, with a scripted clock, and restores the
// platform's initial simulation state afterwards.
class AttachedWorld {
public:
    explicit AttachedWorld(SimWorld world, bool enabled = true) {
        auto& platform = MockPlatform::instance();
        platform.attachWorld(std::make_unique<SimWorld>(std::move(world)));
        platform.setSimulationEnabled(enabled);
        platform.setTimeSource([this] {
            ++clockCalls;
            return now;
        });
    }
    ~AttachedWorld() {
        auto& platform = MockPlatform::instance();
        platform.attachWorld(nullptr);
        platform.setSimulationEnabled(false);
        platform.setTimeSource(defaultTimeSource);
    }
    AttachedWorld(const AttachedWorld&) = delete;
    AttachedWorld& operator=(const AttachedWorld&) = delete;

    SimWorld snapshot() {
        SimWorld copy;
        EXPECT_TRUE(MockPlatform::instance().withWorld([&](SimWorld& w) { copy = w; }));
        return copy;
    }

    double now = 0.0;
    int clockCalls = 0;
};

// A robot whose wheels reach 1 rad/s within a step, so that each step's length shows in the
// wheel angle; port 2 carries a distance sensor facing a wall 20 cm away. Its wheels have no
// radius, so it spins them without moving and the reading stays put.
SimWorld steppingWorld() {
    SimWorld world = differentialRobot();
    world.wheelRadius = 0.0F;
    world.timeConstant = 0.0F;
    world.motorCommand = {1, 1, 0, 0};
    world.table = TableGeometry{0, 0, {wall(20, -50, 20, 50)}};
    world.sensors[2] = distanceSensor(80);
    return world;
}

TEST(PlatformWorld, ClockStepsAreCappedAndABackwardsClockIsTheNewReference) {
    AttachedWorld attached(steppingWorld());
    auto& platform = MockPlatform::instance();
    const struct {
        double time;
        std::size_t steps;  // poses in the history afterwards
        float wheelAngle;   // accumulated, with the wheel at 1 rad/s
        double lastSimTime;
    } script[] = {
        {10.0, 1, 0.05F, 10.0},          // first read: 10 s elapsed, capped at 0.05
        {10.0, 1, 0.05F, 10.0},          // clock stood still: no step
        {9.0, 1, 0.05F, 9.0},            // went back: no step, new reference
        {9.02, 2, 0.05F + 0.02F, 9.02},  // one step of 0.02 s
        // A clock that answers NaN or an infinity has not moved: no step, and the last finite
        // time stays the reference, so the next finite time steps as usual.
        {std::nan(""), 2, 0.05F + 0.02F, 9.02},
        {INFINITY, 2, 0.05F + 0.02F, 9.02},
        {-INFINITY, 2, 0.05F + 0.02F, 9.02},
        {9.05, 3, 0.05F + 0.02F + 0.03F, 9.05},
    };
    for (const auto& row : script) {
        attached.now = row.time;
        EXPECT_EQ(platform.readAnalog(2), 421) << row.time;  // the world's reading
        const SimWorld world = attached.snapshot();
        EXPECT_EQ(world.poseHistory.size(), row.steps) << row.time;
        EXPECT_NEAR(world.wheelAngle[0], row.wheelAngle, 1e-5) << row.time;
        EXPECT_EQ(platform.lastSimulationTime(), row.lastSimTime) << row.time;
    }
}

TEST(PlatformWorld, PortWithoutASimulatedSensorFallsBackToTheStoredValueAfterStepping) {
    AttachedWorld attached(steppingWorld());
    attached.now = 1.0;
    MockPlatform::instance().setAnalogValue(4, 300);
    const int reading = MockPlatform::instance().readAnalog(4);
    MockPlatform::instance().setAnalogValue(4, 512);
    EXPECT_TRUE(reading == 299 || reading == 300) << reading;
    EXPECT_EQ(attached.snapshot().poseHistory.size(), 1U);
}

struct FrozenCase {
    const char* name;
    bool enabled;
    bool clock;
};

class FrozenWorld : public testing::TestWithParam<FrozenCase> {};

TEST_P(FrozenWorld, ReadsTheWorldWithoutSteppingIt) {
    AttachedWorld attached(steppingWorld(), GetParam().enabled);
    if (!GetParam().clock) {
        MockPlatform::instance().setTimeSource(nullptr);
    }
    attached.now = 5.0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(MockPlatform::instance().readAnalog(2), 421);
    }
    EXPECT_TRUE(attached.snapshot().poseHistory.empty());
    EXPECT_EQ(attached.clockCalls, 0);
    EXPECT_EQ(MockPlatform::instance().lastSimulationTime(), 0.0);
}

INSTANTIATE_TEST_SUITE_P(States, FrozenWorld,
                         testing::Values(FrozenCase{"Disabled", false, true},
                                         FrozenCase{"NoClock", true, false}),
                         [](const testing::TestParamInfo<FrozenCase>& info) {
                             return info.param.name;
                         });

TEST(PlatformWorld, PortsAboveFiveNeitherAskTheClockNorStepTheWorld) {
    AttachedWorld attached(steppingWorld());
    attached.now = 3.0;
    EXPECT_EQ(MockPlatform::instance().readAnalog(6), 0);
    EXPECT_EQ(MockPlatform::instance().readAnalog(255), 0);
    EXPECT_EQ(attached.clockCalls, 0);
    EXPECT_TRUE(attached.snapshot().poseHistory.empty());
}

TEST(PlatformWorld, ExceptionsFromTheClockPropagateAndReleaseTheLock) {
    AttachedWorld attached(steppingWorld());
    auto& platform = MockPlatform::instance();
    platform.setTimeSource([]() -> double { throw std::runtime_error("clock failed"); });
    EXPECT_THROW(platform.readAnalog(2), std::runtime_error);
    EXPECT_EQ(platform.lastSimulationTime(), 0.0);  // a failed reading records no time
    platform.setTimeSource(nullptr);
    EXPECT_EQ(platform.readAnalog(2), 421);  // not deadlocked
}

TEST(PlatformWorld, AttachReturnsTheReplacedWorldAndWithWorldSaysWhenThereIsNone) {
    auto& platform = MockPlatform::instance();
    EXPECT_FALSE(platform.withWorld([](SimWorld&) { ADD_FAILURE() << "no world to use"; }));

    SimWorld first = steppingWorld();
    first.label = "first";
    EXPECT_EQ(platform.attachWorld(std::make_unique<SimWorld>(first)), nullptr);
    SimWorld second;
    second.label = "second";
    const auto replaced = platform.attachWorld(std::make_unique<SimWorld>(second));
    ASSERT_NE(replaced, nullptr);
    EXPECT_EQ(replaced->label, "first");
    std::string seen;
    EXPECT_TRUE(platform.withWorld([&](SimWorld& w) { seen = w.label; }));
    EXPECT_EQ(seen, "second");
    platform.attachWorld(nullptr);
    EXPECT_FALSE(platform.withWorld([](SimWorld&) {}));
}

// A robot drives at a wall while a distance sensor on its nose is read again and again through
// an ETSensor; a virtual clock advances 0.05 s per read. The readings follow the curve as the
// gap closes, and the robot stops with its nose at the wall.
TEST(PlatformWorld, RobotDrivingAtAWallThroughAnAnalogSensor) {
    SimWorld world = differentialRobot();
    world.bodyLength = 20;
    world.bodyWidth = 16;
    world.timeConstant = 0.05F;
    world.motorCommand = {10, 10, 0, 0};  // 0.3 m/s once up to speed
    world.table = TableGeometry{200, 100, {wall(150, 0, 150, 100)}};
    world.pose = {40, 50, 0};  // nose at x = 50, 100 cm from the wall
    world.sensors[1] = distanceSensor(80, 10);
    AttachedWorld attached(std::move(world));

    ETSensor sensor(1);
    std::vector<std::pair<float, int>> trace;  // (gap between nose and wall, reading)
    for (int i = 0; i < 120; ++i) {
        attached.now += 0.05;
        const int reading = sensor.read();
        trace.emplace_back(150.0F - (attached.snapshot().pose.x + 10.0F), reading);
    }

    std::set<int> seen;
    for (const auto& [gap, reading] : trace) {
        seen.insert(reading);
        // Read after the step, so each reading belongs to the gap of the pose just reached.
        std::set<int> expected;
        for (float g : {gap - 1e-3F, gap, gap + 1e-3F}) {
            expected.insert(static_cast<int>(
                std::fmin(std::fmax(corvel::hal::sim::distanceToRaw(g, 80.0F), 0.0F), 1023.0F)));
        }
        EXPECT_TRUE(expected.count(reading)) << "gap " << gap << " read " << reading;
    }
    // It passed through every part of the curve: out of range, far, falling, flat, ramp.
    EXPECT_TRUE(seen.count(275) && seen.count(188) && seen.count(727) && seen.count(0));
    EXPECT_GT(seen.size(), 10U);

    const SimWorld end = attached.snapshot();
    EXPECT_NEAR(end.pose.x, 140.0F, 1e-3);  // centre 10 cm behind the nose, at the wall
    EXPECT_EQ(end.pose.theta, 0.0F);
    EXPECT_EQ(trace.back().second, 0);
    EXPECT_EQ(end.poseHistory.size(), 120U);
    EXPECT_EQ(end.poseHistory[110].x, end.pose.x);  // stopped for good
}

}  // namespace
