#pragma once

// Worlds for the simulator benchmarks: one differential robot on a 400 x 300 cm table whose
// obstacle list holds a chosen number of segments, with the extra walls placed where the robot
// never comes, so that only the list's length changes between table sizes. Our benchmarks and
// the Box2D baseline both build their scenes from these.

#include <cstddef>
#include <cstdint>

#include "corvel/hal/sim/ImperfectionState.hpp"
#include "corvel/hal/sim/Imperfections.hpp"
#include "corvel/hal/sim/SimSensor.hpp"
#include "corvel/hal/sim/SimWorld.hpp"

namespace corvel::bench {

// The table's four borders, plus thick walls (four edges each) in a row of small squares along
// the top of the table, until the obstacle list holds `segments` edges (rounded down to a
// multiple of four, at least 4).
inline hal::sim::TableGeometry tableWithSegments(std::size_t segments) {
    hal::sim::TableGeometry table{400.0F, 300.0F, {}};
    const std::size_t walls = segments >= 4 ? (segments - 4) / 4 : 0;
    for (std::size_t i = 0; i < walls; ++i) {
        // 2 cm squares, 3 cm apart in x, rows of 120 from y = 290 downwards.
        const float x = 10.0F + 3.0F * static_cast<float>(i % 120);
        const float y = 290.0F - 4.0F * static_cast<float>(i / 120);
        table.elements.push_back({hal::sim::ElementKind::Wall, x, y - 1.0F, x, y + 1.0F, 2.0F});
    }
    return table;
}

// A 20 x 16 cm robot whose pose is its centre, with 3 cm wheels on a 16 cm track and a 16 cm
// wheelbase, moving at (vx, vy) m/s in its body frame without turning: its wheels already turn
// at the speeds they are commanded. A differential robot (vy = 0) or a mecanum one.
inline hal::sim::SimWorld robotMoving(std::size_t segments, float vx, float vy = 0.0F) {
    hal::sim::SimWorld world;
    world.bodyWidth = 16.0F;
    world.bodyLength = 20.0F;
    world.wheelRadius = 0.03F;
    world.trackWidth = 0.16F;
    world.wheelbase = 0.16F;
    world.timeConstant = 0.1F;
    if (vy == 0.0F) {
        const float w = vx / world.wheelRadius;
        world.motorCommand = {w, w, 0.0F, 0.0F};
    } else {
        // Mecanum: wheels 0 and 3 turn at (vx + vy) / r, wheels 1 and 2 at (vx - vy) / r.
        world.driveMode = hal::sim::DriveMode::Mecanum;
        const float a = (vx + vy) / world.wheelRadius;
        const float b = (vx - vy) / world.wheelRadius;
        world.motorCommand = {a, b, b, a};
    }
    world.wheelSpeed = world.motorCommand;
    world.table = tableWithSegments(segments);
    world.pose = {100.0F, 100.0F, 0.0F};
    world.poseHistoryLimit = 1024;
    return world;
}

// The sliding scene's start: heading along the bottom border, the box's lower side on y = 0.
inline constexpr hal::sim::Pose kTouchingBottomBorder{100.0F, 8.0F, 0.0F};

// A distance sensor on the robot's nose, looking ahead with an 80 cm range.
inline hal::sim::SimSensor noseDistanceSensor() {
    hal::sim::SimSensor sensor;
    sensor.kind = hal::sim::SensorKind::DistanceSensor;
    sensor.mountX = 10.0F;
    sensor.maxRange = 80.0F;
    return sensor;
}

// Every imperfection, at the starting values docs/imperfections.md suggests for a small robot.
inline hal::sim::Imperfections everyImperfection() {
    hal::sim::Imperfections all;
    all.startXSpread = 1.0F;
    all.startYSpread = 1.0F;
    all.startThetaSpread = 0.035F;
    all.motorGainSpread = 0.03F;
    all.motorDeadBand = 0.8F;
    all.wheelSlip = 0.02F;
    all.turnScrub = 0.05F;
    all.distanceNoise = 0.5F;
    all.distanceDropout = 0.005F;
    all.lineEdgeBand = 0.6F;
    all.lineNoise = 12.0F;
    all.lineFlip = 0.001F;
    all.sleepLateMin = 0.0001F;
    all.sleepLateSpread = 0.0004F;
    return all;
}

// The robot of robotMoving at 1 m/s with a line follower's sensors: the nose distance sensor on
// port 0 and three line sensors across its front on ports 1 to 3, over a tape along its path.
// With every imperfection, seeded, when `imperfect`; the same world without them otherwise.
inline hal::sim::SimWorld sensingRobot(std::size_t segments, bool imperfect) {
    hal::sim::SimWorld world = robotMoving(segments, 1.0F);
    world.sensors[0] = noseDistanceSensor();
    for (std::uint8_t port = 1; port <= 3; ++port) {
        hal::sim::SimSensor line;
        line.mountX = 8.0F;
        line.mountY = 2.0F * static_cast<float>(port - 2);
        world.sensors[port] = line;
    }
    world.table.elements.push_back(
        {hal::sim::ElementKind::Line, 50.0F, 100.0F, 350.0F, 100.0F, 1.9F});
    if (imperfect) {
        world.imperfections = everyImperfection();
        hal::sim::seedImperfections(world, 1);
    }
    return world;
}

}  // namespace corvel::bench
