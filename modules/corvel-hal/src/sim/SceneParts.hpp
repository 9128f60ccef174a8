#pragma once

// The parts of a scene file, each read and written by a file of its own (SceneRobot.cpp,
// SceneSensors.cpp, SceneRanger.cpp, SceneTable.cpp, ScenePaint.cpp, SceneImperfections.cpp,
// SceneGoal.cpp), and what they share (SceneValues.cpp): the bounds on a scene's numbers, the
// words that stand for enumerators, and the shortest decimals they are written in.
// SceneFile.cpp reads and writes the document as a whole.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "corvel/hal/sim/Colour.hpp"
#include "corvel/hal/sim/Goal.hpp"
#include "corvel/hal/sim/Imperfections.hpp"
#include "corvel/hal/sim/Scene.hpp"
#include "corvel/hal/sim/SimSensor.hpp"
#include "corvel/hal/sim/SimWorld.hpp"
#include "corvel/hal/sim/TableGeometry.hpp"
#include "sim/JsonInput.hpp"

namespace corvel::hal::sim::scene_file {

using json_input::attempt;
using json_input::Node;
using json_input::Object;
using json_input::Range;

// Bounds on a scene's numbers: far beyond any real table or robot, yet small enough that no
// computation on them (a footprint's corners, distances and their squares, a whole run's
// travel) leaves the range of float. docs/scene-format.md states them.
inline constexpr Range kLength{0.0F, 1e6F};           // cm: up to 10 km
inline constexpr Range kPosition{-1e6F, 1e6F};        // cm
inline constexpr Range kWheelGeometry{0.0F, 10.0F};   // m
inline constexpr Range kAngle{-1000.0F, 1000.0F};     // rad
inline constexpr Range kTimeConstant{0.0F, 1000.0F};  // s
inline constexpr Range kFriction{0.0F, 1e6F};         // 1/s and rad/s^2
inline constexpr Range kWheelSpeed{0.0F, 1e6F};  // rad/s and rad/s^2, as the drivetrains take them
inline constexpr Range kGrip{0.0F, 10.0F};       // friction coefficient; rubber on melamine is ~1
inline constexpr Range kRatio{0.0F, 10.0F};      // true over nominal
inline constexpr Range kReflectance{0.0F, kMaxReflectance};

// A limit or ratio within `range` and more than 0: 0 would leave the robot unable to move (or,
// for a ratio, without a wheel), so `zeroMeans` says what the user meant instead. A number too
// small for a float (1e-50) would be kept as 0, and is refused as 0 is.
float positiveWithin(const Node& node, Range range, const char* zeroMeans);

// The words that stand for enumerators in scene files, in both directions.
template <typename T>
struct Word {
    const char* name;
    T value;
};

template <typename T, std::size_t N>
T valueNamed(const Node& node, const Word<T> (&words)[N]) {
    const std::string name = node.string();
    std::string choices;
    for (const auto& word : words) {
        if (name == word.name) {
            return word.value;
        }
        choices += fmt::format("{}\"{}\"", choices.empty() ? "" : " or ", word.name);
    }
    node.fail("must be " + choices + " (got \"" + name + "\")");
}

// Values without a word of their own are written as the first word (for the drive mode:
// every value but mecanum drives as differential).
template <typename T, std::size_t N>
const char* nameOf(T value, const Word<T> (&words)[N]) {
    for (const auto& word : words) {
        if (word.value == value) {
            return word.name;
        }
    }
    return words[0].name;
}

// from_cm and to_cm: two opposite corners of a rectangle, as zones and painted rectangles give
// one. Both are read, so that a mistake in each is reported; returns whether both were right.
bool readCorners(const Object& fields, std::vector<float>& from, std::vector<float>& to);

// The decimal form of a float that reads back as the same float ("0.03", not
// "0.029999999329447746"), as the double nearest to it.
double shortest(float value);
nlohmann::ordered_json point(float x, float y);
// Whether two floats are the same to the bit: a value is written unless it is its default
// exactly, -0 included, so that what is read back is what was written.
bool sameBits(float a, float b);

// robot: the body, its drive and motors, its dynamics and where it starts; its sensors are read
// and written with it. `mode`: the drive, once it is known to be one.
void readRobot(const Node& node, Scene& scene, std::optional<DriveMode>& mode);
void writeRobot(const Scene& scene, nlohmann::ordered_json& robot);

// robot.sensors: the sensors by port.
void readSensors(const Object& robot, SimWorld& world);
void writeSensors(const SimWorld& world, nlohmann::ordered_json& robot);

// The keys of a distance sensor's own model, every one optional.
extern const std::vector<std::string> kRangerKeys;
// A distance sensor's model, if its entry gives one of its own (see docs/distance-sensor.md).
std::optional<RangerModel> readRanger(const Object& fields);
void rangerJson(const RangerModel& ranger, nlohmann::ordered_json& entry);

// table: its size, lines and walls, its paint and its zones. Returns whether the table's zones
// are all known (see readZones).
bool readTable(const Node& node, TableGeometry& geometry, std::vector<Zone>& zones);
// All of the table but its zones.
void writeTable(const TableGeometry& geometry, nlohmann::ordered_json& table);

// The paint: table.colour, table.areas and table.arcs, and the colour of a line.
Colour readColour(const Node& node);
bool sameColour(const Colour& a, const Colour& b);
nlohmann::ordered_json colourJson(const Colour& colour);
void readPaint(const Object& table, TableGeometry& geometry);
void writePaint(const TableGeometry& geometry, nlohmann::ordered_json& table);

// The imperfections block. `mode`: the robot's drive, if it is known.
Imperfections readImperfections(const Node& node, std::optional<DriveMode> mode);
nlohmann::ordered_json imperfectionsJson(const Imperfections& imperfections);

// table.zones and the goal judged by them. readZones returns whether every zone was read, so
// that a goal is checked against the names only when they are all known; `zones` holds every
// zone of the table when `zonesKnown`.
bool readZones(const Object& table, std::vector<Zone>& zones);
nlohmann::ordered_json zonesJson(const std::vector<Zone>& zones);
Goal readGoal(const Node& node, const std::vector<Zone>& zones, bool zonesKnown);
nlohmann::ordered_json goalJson(const Goal& goal);

}  // namespace corvel::hal::sim::scene_file
