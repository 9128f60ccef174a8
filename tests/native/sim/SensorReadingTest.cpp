#include <gtest/gtest.h>

#include <optional>

#include "SimWorlds.hpp"
#include "corvel/hal/sim/SimWorld.hpp"

using corvel::hal::sim::Pose;
using corvel::hal::sim::SensorKind;
using corvel::hal::sim::SimSensor;
using corvel::hal::sim::SimWorld;
using corvel::hal::sim::TableGeometry;
using corvel::testing::distanceSensor;
using corvel::testing::line;
using corvel::testing::lineSensor;
using corvel::testing::wall;

namespace {

constexpr float kPi = 3.1415927F;

// A robot at `pose` on a 200 x 100 table.
SimWorld robotAt(Pose pose) {
    SimWorld world;
    world.table = TableGeometry{200, 100, {}};
    world.pose = pose;
    return world;
}

TEST(SensorReading, DistanceSensorSeesTheBorder) {
    SimWorld world = robotAt({50, 50, 0});
    world.sensors[0] = distanceSensor(200);
    EXPECT_EQ(world.readAnalog(0), std::optional<std::uint16_t>(188));  // border x = 200 at 150
}

struct WallDistanceCase {
    float robotX;
    float range;
    int raw;
};

class DistanceToWall : public testing::TestWithParam<WallDistanceCase> {};

TEST_P(DistanceToWall, ReadsTheCurveAtTheDistance) {
    // A wall at x = 100; the robot faces it along +x with the sensor at its reference point.
    SimWorld world = robotAt({GetParam().robotX, 50, 0});
    world.table.elements = {wall(100, 0, 100, 100)};
    world.sensors[3] = distanceSensor(GetParam().range);
    EXPECT_EQ(world.readAnalog(3), std::optional<std::uint16_t>(GetParam().raw));
}

INSTANTIATE_TEST_SUITE_P(Distances, DistanceToWall,
                         testing::Values(WallDistanceCase{65, 30, 275},  // 35 cm, range 30
                                         WallDistanceCase{80, 30, 421},  // 20 cm
                                         WallDistanceCase{100, 80, 0},   // touching
                                         WallDistanceCase{95, 80, 727},
                                         WallDistanceCase{85, 80, 519}));

TEST(SensorReading, MountPositionAndAngleFollowThePose) {
    // Robot facing +y at (100, 50), its reference point 5 cm behind the body origin; the sensor
    // sits 10 cm ahead of the origin and looks to the robot's right (towards +x).
    SimWorld world = robotAt({100, 50, kPi / 2});
    world.pivotX = -5;
    world.table.elements = {wall(120, 0, 120, 100)};
    world.sensors[1] = distanceSensor(80, 10, 0, -kPi / 2);
    // Sensor at table (100, 65); the wall is 20 cm to its right.
    EXPECT_EQ(world.readAnalog(1), std::optional<std::uint16_t>(421));

    // pivotY shifts the mount the other way: a sensor mounted 30 cm to the left of the origin,
    // with the reference point 30 cm left too, sits at the reference point.
    world.pivotX = 0;
    world.pivotY = 30;
    world.sensors[1] = distanceSensor(80, 0, 30, -kPi / 2);
    EXPECT_EQ(world.readAnalog(1), std::optional<std::uint16_t>(421));  // (100, 50) to x = 120
}

TEST(SensorReading, MountIsMeasuredFromThePivot) {
    // Robot at (50, 50) facing a wall at x = 80, with a sensor at the body origin: the
    // reference point is pivotX ahead of that origin, so the sensor sits at x = 50 - pivotX.
    const struct {
        float pivotX;
        int raw;
    } rows[] = {{0, 279}, {10, 208}, {-10, 421}};  // 30, 40 and 20 cm from the wall
    for (const auto& row : rows) {
        SimWorld world = robotAt({50, 50, 0});
        world.pivotX = row.pivotX;
        world.table.elements = {wall(80, 0, 80, 100)};
        world.sensors[0] = distanceSensor(80);
        EXPECT_EQ(world.readAnalog(0), std::optional<std::uint16_t>(row.raw)) << row.pivotX;
    }
}

TEST(SensorReading, LineSensorReadsZeroOnALineAndWallsDoNotCount) {
    SimWorld world = robotAt({50, 20, 0});
    world.table.elements = {line(0, 10, 200, 10, 2.0F), wall(0, 30, 200, 30, 4.0F)};
    world.sensors[2] = lineSensor(0, -10);  // 10 cm to the right: over the line at y = 10
    world.sensors[4] = lineSensor(0, 10);   // over the wall at y = 30
    EXPECT_EQ(world.readAnalog(2), std::optional<std::uint16_t>(0));
    EXPECT_EQ(world.readAnalog(4), std::optional<std::uint16_t>(1023));
}

TEST(SensorReading, LinesDoNotStopDistanceSensors) {
    SimWorld world = robotAt({50, 50, 0});
    world.table.elements = {line(60, 0, 60, 100, 5.0F)};
    world.sensors[0] = distanceSensor(200);
    EXPECT_EQ(world.readAnalog(0), std::optional<std::uint16_t>(188));
}

TEST(SensorReading, PortsWithoutASensorOrOfAnotherKindGiveNoReading) {
    SimWorld world = robotAt({50, 50, 0});
    SimSensor odd = distanceSensor(80);
    odd.kind = static_cast<SensorKind>(2);
    world.sensors[5] = odd;
    EXPECT_EQ(world.readAnalog(5), std::nullopt);
    EXPECT_EQ(world.readAnalog(0), std::nullopt);
    EXPECT_EQ(world.readAnalog(200), std::nullopt);
}

}  // namespace
