/*
 * Turns a robot pose into where each sensor sits and how far it sees. sensorPose moves the mount
 * point, taken relative to the world's pivot, out from the pose; rayLength casts the simulator's
 * ray from that point. sensorViews pairs each port with its given reading and, for distance
 * sensors only, the ray's length.
 */
#include "SensorView.hpp"

namespace corvel::tools {

using hal::sim::Pose;
using hal::sim::SensorKind;
using hal::sim::SimSensor;
using hal::sim::SimWorld;

Pose sensorPose(const Pose& pose, const SimWorld& world, const SimSensor& sensor) {
    // The mount offset is measured from the pivot, so composePose moves it from the robot's pose
    // by mount minus pivot. The zero angle passed here is replaced on the next line.
    Pose at = hal::sim::composePose(pose, sensor.mountX - world.pivotX,
                                    sensor.mountY - world.pivotY, 0.0F);
    // The ray's direction as the reading casts it: not wrapped.
    at.theta = sensor.mountAngle + pose.theta;
    return at;
}

float rayLength(const Pose& pose, const SimWorld& world, const SimSensor& sensor,
                const std::vector<hal::sim::TableElement>& obstacles) {
    const Pose at = sensorPose(pose, world, sensor);
    return hal::sim::castRay(at.x, at.y, at.theta, sensor.maxRange, obstacles);
}

std::vector<SensorView> sensorViews(const Pose& pose, const SimWorld& world,
                                    const std::vector<hal::sim::TableElement>& obstacles,
                                    const std::vector<std::uint8_t>& ports,
                                    const std::vector<int>& readings) {
    std::vector<SensorView> views;
    views.reserve(ports.size());
    for (std::size_t i = 0; i < ports.size(); ++i) {
        // Both at() calls throw std::out_of_range: one for a port with no sensor, the other when
        // `readings` is shorter than `ports`.
        const SimSensor& sensor = world.sensors.at(ports[i]);
        SensorView view{ports[i], readings.at(i), std::nullopt};
        if (sensor.kind == SensorKind::DistanceSensor) {
            view.reach = rayLength(pose, world, sensor, obstacles);
        }
        views.push_back(view);
    }
    return views;
}

}  // namespace corvel::tools
