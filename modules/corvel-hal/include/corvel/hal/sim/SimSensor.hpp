#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvel::hal::sim {

enum class SensorKind : std::uint8_t { LineSensor = 0, DistanceSensor = 1 };

// Which light a line sensor sees through its filter; None: the mean of red, green and blue.
enum class ColourFilter : std::uint8_t { None = 0, Red = 1, Green = 2, Blue = 3 };

// A distance sensor's own response, where it is not the standard curve (docs/fidelity.md holds
// each built-in model beside the published figures it comes from; builtInRanger makes them).
struct RangerModel {
    // The built-in model's name ("standard": distanceToRaw with the keys below), or "curve" for
    // the team's own points.
    std::string name;
    // (distance cm, raw) with distances increasing: the reading between two points is
    // interpolated linearly, before the first it is the first's, up to the range the last's.
    // Empty: the standard curve.
    std::vector<std::array<float, 2>> curve;
    float nothingRaw = 0.0F;  // the reading with nothing within the range
    // V: the analog reference a built-in model's voltages were turned into raw values with.
    float referenceV = 5.0F;
    // Noise on the measured distance: its standard deviation is noiseSdCm at noiseAtCm and grows
    // with the square of the distance, as a triangulating ranger's does. 0: none.
    float noiseSdCm = 0.0F;
    float noiseAtCm = 1.0F;
    // s between two measurements; a reading between them holds the last. 0: every reading is
    // measured afresh.
    float samplePeriod = 0.0F;
    // Degrees, the full width of the cone the sensor sees: the nearest thing over kBeamRays rays
    // across it. 0: one ray. Kept in the scene's own unit, so that a scene reads back exactly.
    float beamDeg = 0.0F;
};

// A simulated sensor mounted on the robot.
struct SimSensor {
    SensorKind kind = SensorKind::LineSensor;
    std::string label;        // not read by the simulator
    float mountX = 0.0F;      // body-frame x, cm, from the footprint's centre
    float mountY = 0.0F;      // body-frame y, cm, from the footprint's centre
    float spareA = 0.0F;      // not read by the simulator
    float spareB = 0.0F;      // not read by the simulator
    float mountAngle = 0.0F;  // viewing direction relative to the heading, rad
    float maxRange = 0.0F;    // farthest distance a distance sensor sees, cm
    // A line sensor's colour filter, the diameter of the spot it sees (cm; 0: a point), and
    // whether its reading rises over dark paint. The defaults read as a point through no filter.
    ColourFilter filter = ColourFilter::None;
    float spot = 0.0F;
    bool darkReadsHigh = false;
    // A distance sensor's response; none: the standard curve (distanceToRaw).
    std::optional<RangerModel> ranger;
};

// Raw value (unclamped) of the distance-sensor curve for a distance `d` and the sensor's range,
// both in cm: 275 at or beyond the range, 188 from 45 cm, a falling curve from 10 to 45 cm,
// 727.5 from 3 to 10 cm and a ramp from 0 at contact to 727.5 at 3 cm.
float distanceToRaw(float d, float range);

}  // namespace corvel::hal::sim
