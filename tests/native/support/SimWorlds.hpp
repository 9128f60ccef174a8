#pragma once

// Small worlds for the simulator tests.

#include "corvel/hal/sim/SimSensor.hpp"
#include "corvel/hal/sim/SimWorld.hpp"

namespace corvel::testing {

// A square robot (side `side` cm) whose pose is its centre, on a table without borders.
inline hal::sim::SimWorld squareRobot(float side, hal::sim::Pose pose = {}) {
    hal::sim::SimWorld world;
    world.bodyWidth = side;
    world.bodyLength = side;
    world.pose = pose;
    return world;
}

// A differential robot with the drive parameters of the worked examples: 3 cm wheels on a 20 cm
// track, a 0.1 s time constant and no friction; no table, so nothing blocks it.
inline hal::sim::SimWorld differentialRobot() {
    hal::sim::SimWorld world;
    world.wheelRadius = 0.03F;
    world.trackWidth = 0.2F;
    world.wheelbase = 0.2F;
    world.timeConstant = 0.1F;
    return world;
}

inline hal::sim::TableElement wall(float x1, float y1, float x2, float y2, float width = 0.0F) {
    return {hal::sim::ElementKind::Wall, x1, y1, x2, y2, width};
}

inline hal::sim::TableElement line(float x1, float y1, float x2, float y2, float width) {
    return {hal::sim::ElementKind::Line, x1, y1, x2, y2, width};
}

// A distance sensor mounted at (mountX, mountY) in the body frame, looking `angle` off the
// heading.
inline hal::sim::SimSensor distanceSensor(float range, float mountX = 0, float mountY = 0,
                                          float angle = 0) {
    hal::sim::SimSensor sensor;
    sensor.kind = hal::sim::SensorKind::DistanceSensor;
    sensor.mountX = mountX;
    sensor.mountY = mountY;
    sensor.mountAngle = angle;
    sensor.maxRange = range;
    return sensor;
}

inline hal::sim::SimSensor lineSensor(float mountX = 0, float mountY = 0) {
    hal::sim::SimSensor sensor;
    sensor.kind = hal::sim::SensorKind::LineSensor;
    sensor.mountX = mountX;
    sensor.mountY = mountY;
    return sensor;
}

}  // namespace corvel::testing
