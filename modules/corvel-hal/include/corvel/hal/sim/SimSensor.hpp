#pragma once

#include <cstdint>
#include <string>

namespace corvel::hal::sim {

enum class SensorKind : std::uint8_t { LineSensor = 0, DistanceSensor = 1 };

// A simulated sensor mounted on the robot.
struct SimSensor {
    SensorKind kind = SensorKind::LineSensor;
    std::string label;        // not read by the simulator
    float mountX = 0.0F;      // body-frame x, cm, from the same origin as the world's pivotX
    float mountY = 0.0F;      // body-frame y, cm, from the same origin as the world's pivotY
    float spareA = 0.0F;      // not read by the simulator
    float spareB = 0.0F;      // not read by the simulator
    float mountAngle = 0.0F;  // viewing direction relative to the heading, rad
    float maxRange = 0.0F;    // farthest distance a distance sensor sees, cm
};

// Raw value (unclamped) of the distance-sensor curve for a distance `d` and the sensor's range,
// both in cm: 275 at or beyond the range, 188 from 45 cm, a falling curve from 10 to 45 cm,
// 727.5 from 3 to 10 cm and a ramp from 0 at contact to 727.5 at 3 cm.
float distanceToRaw(float d, float range);

}  // namespace corvel::hal::sim
