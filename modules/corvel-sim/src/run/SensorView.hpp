#pragma once

// What the robot's sensors show at a pose: each one's reading and, for a distance sensor, how
// far along its ray it sees. The pictures, the replay and the live page draw the rays from it.

#include <cstdint>
#include <optional>
#include <vector>

#include "corvel/hal/sim/Pose.hpp"
#include "corvel/hal/sim/SimSensor.hpp"
#include "corvel/hal/sim/SimWorld.hpp"
#include "corvel/hal/sim/TableGeometry.hpp"

namespace corvel::tools {

// The table point and direction (rad) of `sensor`'s ray on a robot of `world`'s geometry at
// `pose`.
hal::sim::Pose sensorPose(const hal::sim::Pose& pose, const hal::sim::SimWorld& world,
                          const hal::sim::SimSensor& sensor);

// How far (cm) the distance sensor `sensor` sees from the robot at `pose`: the simulator's own
// ray against `obstacles` (buildObstacles of the table), its range when nothing is in it.
float rayLength(const hal::sim::Pose& pose, const hal::sim::SimWorld& world,
                const hal::sim::SimSensor& sensor,
                const std::vector<hal::sim::TableElement>& obstacles);

// One simulated sensor as a page shows it.
struct SensorView {
    std::uint8_t port = 0;
    int reading = 0;             // raw, 0 to 1023
    std::optional<float> reach;  // cm along the ray; none for a line sensor
};

// Each sensor of `world` on `ports` at `pose`, reading what `readings` gives (one per port).
std::vector<SensorView> sensorViews(const hal::sim::Pose& pose, const hal::sim::SimWorld& world,
                                    const std::vector<hal::sim::TableElement>& obstacles,
                                    const std::vector<std::uint8_t>& ports,
                                    const std::vector<int>& readings);

}  // namespace corvel::tools
