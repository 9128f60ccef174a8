#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "corvel/hal/sim/Goal.hpp"
#include "corvel/hal/sim/Imperfections.hpp"
#include "corvel/hal/sim/RangerCurves.hpp"
#include "corvel/hal/sim/Scene.hpp"
#include "sim/JsonInput.hpp"
#include "sim/MessageText.hpp"
#include "sim/OutlineCrossing.hpp"

namespace corvel::hal::sim {
namespace {

using json_input::attempt;
using json_input::Node;
using json_input::Object;
using json_input::Range;

constexpr int kHighestSimPort = 255;
constexpr int kHighestAnalogPort = 5;

// Bounds on a scene's numbers: far beyond any real table or robot, yet small enough that no
// computation on them (a footprint's corners, distances and their squares, a whole run's
// travel) leaves the range of float. docs/scene-format.md states them.
constexpr Range kLength{0.0F, 1e6F};           // cm: up to 10 km
constexpr Range kPosition{-1e6F, 1e6F};        // cm
constexpr Range kWheelGeometry{0.0F, 10.0F};   // m
constexpr Range kAngle{-1000.0F, 1000.0F};     // rad
constexpr Range kTimeConstant{0.0F, 1000.0F};  // s
constexpr Range kFriction{0.0F, 1e6F};         // 1/s and rad/s^2
constexpr Range kWheelSpeed{0.0F, 1e6F};       // rad/s and rad/s^2, as the drivetrains take them
constexpr Range kGrip{0.0F, 10.0F};            // friction coefficient; rubber on melamine is ~1
constexpr Range kRatio{0.0F, 10.0F};           // true over nominal
constexpr Range kReflectance{0.0F, kMaxReflectance};

// A limit or ratio within `range` and more than 0: 0 would leave the robot unable to move (or,
// for a ratio, without a wheel), so `zeroMeans` says what the user meant instead. A number too
// small for a float (1e-50) would be kept as 0, and is refused as 0 is.
float positiveWithin(const Node& node, Range range, const char* zeroMeans) {
    // Negative, 0, or so small that its float is 0: one rule, so one message for them all.
    if (!(node.real() > 0.0)) {
        node.fail(fmt::format("must be more than 0 (got {}): {}", node.written(), zeroMeans));
    }
    const float value = node.numberWithin(range);
    if (!(value > 0.0F)) {
        node.fail(fmt::format("must be more than 0 (got {}): {}", node.written(), zeroMeans));
    }
    return value;
}

// The words that stand for enumerators in scene files, in both directions.
template <typename T>
struct Word {
    const char* name;
    T value;
};
constexpr Word<DriveMode> kDriveModes[] = {{"differential", DriveMode::Differential},
                                           {"mecanum", DriveMode::Mecanum}};
constexpr Word<SensorKind> kSensorKinds[] = {{"line", SensorKind::LineSensor},
                                             {"distance", SensorKind::DistanceSensor}};
// No filter has no word: a sensor without the key sees the mean of the three.
constexpr Word<ColourFilter> kFilters[] = {
    {"red", ColourFilter::Red}, {"green", ColourFilter::Green}, {"blue", ColourFilter::Blue}};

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

// The wheel count depends on the drive mode; with an unknown mode (already reported) the
// entries are still checked one by one.
void readMotors(const Object& robot, std::optional<DriveMode> mode, SimWorld& world) {
    const bool mecanum = mode == DriveMode::Mecanum;
    const std::size_t wheels = !mode ? 0 : mecanum ? 4 : 2;
    if (const auto slots = robot.optional("motor_slots")) {
        attempt([&] {
            const auto entries = slots->array(wheels);
            for (std::size_t i = 0; i < entries.size(); ++i) {
                attempt([&] {
                    const auto slot =
                        static_cast<std::uint8_t>(entries[i].integer(0, 3, "motor slot"));
                    if (mode) {
                        (mecanum ? world.mecanumMotor[i] : world.diffMotor[i]) = slot;
                    }
                });
            }
        });
    }
    if (const auto inverted = robot.optional("inverted")) {
        attempt([&] {
            const auto entries = inverted->array(wheels);
            for (std::size_t i = 0; i < entries.size(); ++i) {
                attempt([&] {
                    const bool value = entries[i].boolean();
                    if (mode) {
                        (mecanum ? world.mecanumInverted[i] : world.diffInverted[i]) = value;
                    }
                });
            }
        });
    }
}

// The keys of a line sensor's optics: what it sees of the paint (see readOptics).
constexpr const char* kOpticsKeys[] = {"filter", "spot_cm", "dark_reads_high"};

// cm: the widest spot a line sensor may see. A reflectance sensor's is 2 cm at most (`check`
// warns beyond 3, see corvel-sim's scene warnings); ten times that is no sensor's at all, and
// most likely millimetres written as centimetres.
constexpr float kWidestSpot = 30.0F;

// A line sensor's filter, spot and dark_reads_high. A distance sensor has none of them; on a
// sensor of unknown kind (already reported) they are checked for mistakes of their own.
void readOptics(const Object& fields, std::optional<SensorKind> kind, SimSensor& sensor) {
    if (kind == SensorKind::DistanceSensor) {
        for (const char* key : kOpticsKeys) {
            if (const auto misplaced = fields.optional(key)) {
                attempt([&] { misplaced->fail("only line sensors have this key"); });
            }
        }
        return;
    }
    fields.readIfPresent("filter", sensor.filter,
                         [](const Node& filter) { return valueNamed(filter, kFilters); });
    fields.readIfPresent("spot_cm", sensor.spot, [](const Node& spot) {
        const float diameter = spot.numberWithin(kLength);
        if (diameter > kWidestSpot) {
            spot.fail(fmt::format(
                "must be at most {} (got {}): the diameter, in cm, of the patch a line sensor "
                "reads, which is 2 cm or less for a reflectance sensor",
                kWidestSpot, spot.written()));
        }
        return diameter;
    });
    fields.readIfPresent("dark_reads_high", sensor.darkReadsHigh, &Node::boolean);
}

// A distance sensor's model and what it overrides: every key optional.
const std::vector<std::string> kRangerKeys{
    "model", "curve", "nothing_raw", "reference_v", "noise_model", "sample_period_s", "beam_deg"};
constexpr Range kRaw{0.0F, 1023.0F};
constexpr Range kReferenceV{0.0F, 100.0F};      // V
constexpr Range kSamplePeriod{0.0F, 1000.0F};   // s
constexpr Range kBeam{0.0F, 180.0F};            // degrees
constexpr float kShortestSamplePeriod = 1e-4F;  // s

std::vector<std::string> withRangerKeys(std::vector<std::string> keys) {
    keys.insert(keys.end(), kRangerKeys.begin(), kRangerKeys.end());
    return keys;
}

// "curve": at least two [cm, raw] points, distances strictly increasing.
std::vector<std::array<float, 2>> readCurve(const Node& node) {
    const auto entries = node.array();
    std::vector<std::array<float, 2>> points;
    bool complete = true;
    for (const auto& entry : entries) {
        complete &= attempt([&] {
            const auto pair = entry.array(2);
            std::array<float, 2> point{};
            bool whole = attempt([&] { point[0] = pair[0].numberWithin(kLength); });
            whole &= attempt([&] { point[1] = pair[1].numberWithin(kRaw); });
            if (!whole) {
                throw json_input::Abandoned{};
            }
            if (!points.empty() && !(point[0] > points.back()[0])) {
                pair[0].fail(fmt::format(
                    "a curve's distances must increase: {} cm does not come after the point "
                    "before it, at {} cm",
                    point[0], points.back()[0]));
            }
            points.push_back(point);
        });
    }
    if (complete && points.size() < 2) {
        node.fail(fmt::format("a curve needs at least two points (got {})", points.size()));
    }
    if (!complete) {
        throw json_input::Abandoned{};
    }
    return points;
}

// "noise_model": "none", or {"sd_cm": S, "at_cm": D}.
void readNoiseModel(const Node& node, RangerModel& ranger) {
    if (node.isString()) {
        const std::string name = node.string();
        if (name != "none") {
            node.fail(fmt::format(
                "must be \"none\" or {{\"sd_cm\": ..., \"at_cm\": ...}} (got \"{}\")", name));
        }
        ranger.noiseSdCm = 0.0F;
        return;
    }
    const Object fields(node, {"sd_cm", "at_cm"});
    float sd = 0.0F;
    float at = 1.0F;
    bool whole = fields.read("sd_cm", sd, kLength);
    whole &= fields.read("at_cm", at, [](const Node& value) {
        return positiveWithin(value, kLength, "the noise is given at a distance of more than 0");
    });
    if (whole) {
        ranger.noiseSdCm = sd;
        ranger.noiseAtCm = at;
    }
}

// A distance sensor's model, if it has one of its own (see docs/distance-sensor.md).
std::optional<RangerModel> readRanger(const Object& fields) {
    const bool any = std::any_of(kRangerKeys.begin(), kRangerKeys.end(),
                                 [&](const std::string& key) { return fields.optional(key); });
    if (!any) {
        return std::nullopt;
    }
    const auto modelNode = fields.optional("model");
    const auto curveNode = fields.optional("curve");
    std::optional<std::string> name;
    if (modelNode) {
        attempt([&] {
            const std::string written = modelNode->string();
            if (!builtInRanger(written)) {
                std::string names;
                for (const char* known : kRangerModelNames) {
                    names += fmt::format("{}\"{}\"", names.empty() ? "" : ", ", known);
                }
                modelNode->fail(fmt::format(
                    "no distance-sensor model is named \"{}\" (models: {}; or give your own "
                    "\"curve\" instead)",
                    written, names));
            }
            name = written;
        });
    }
    RangerModel ranger;
    if (curveNode) {
        attempt([&] {
            if (modelNode) {
                curveNode->fail("a curve is its own model: give \"model\" or \"curve\", not both");
            }
            ranger.name = "curve";
            ranger.curve = readCurve(*curveNode);
            ranger.nothingRaw = ranger.curve.back()[1];
        });
    }
    const bool ownCurve = curveNode && !modelNode;
    const bool infraRed = name && *name != kRangerModelNames[0];
    float reference = 5.0F;
    fields.readIfPresent("reference_v", reference, [&](const Node& value) {
        if (!infraRed && (name || !modelNode)) {  // a wrong name is reported already
            value.fail(
                "only the built-in infra-red models take a reference voltage (their curves are "
                "in volts); a curve of your own is in raw values already");
        }
        return positiveWithin(value, kReferenceV, "no voltage could be read against it");
    });
    if (!ownCurve) {
        ranger = *builtInRanger(name.value_or(kRangerModelNames[0]), reference);
    }
    fields.readIfPresent("nothing_raw", ranger.nothingRaw, [&](const Node& value) {
        if (!ownCurve) {
            value.fail(
                "only a curve of your own takes nothing_raw: a built-in model brings its own "
                "reading for nothing in range");
        }
        return value.numberWithin(kRaw);
    });
    if (const auto noise = fields.optional("noise_model")) {
        attempt([&] { readNoiseModel(*noise, ranger); });
    }
    fields.readIfPresent("sample_period_s", ranger.samplePeriod, [](const Node& value) {
        const float period = value.numberWithin(kSamplePeriod);
        if (period > 0.0F && period < kShortestSamplePeriod) {
            value.fail(
                fmt::format("must be 0 (every reading measured afresh) or at least {} s "
                            "(got {})",
                            kShortestSamplePeriod, value.written()));
        }
        return period;
    });
    fields.readIfPresent("beam_deg", ranger.beamDeg, kBeam);
    return ranger;
}

SimSensor readSensor(const Node& node) {
    const Object fields(
        node, withRangerKeys({"kind", "label", "mount_x_cm", "mount_y_cm", "mount_angle_rad",
                              "range_cm", kOpticsKeys[0], kOpticsKeys[1], kOpticsKeys[2]}));
    SimSensor sensor;
    std::optional<SensorKind> kind;
    attempt([&] { kind = valueNamed(fields.required("kind"), kSensorKinds); });
    if (kind) {
        sensor.kind = *kind;
    }
    fields.readIfPresent("label", sensor.label,
                         [](const Node& label) { return label.printableString("a label"); });
    fields.readIfPresent("mount_x_cm", sensor.mountX, kPosition);
    fields.readIfPresent("mount_y_cm", sensor.mountY, kPosition);
    if (kind == SensorKind::DistanceSensor) {
        fields.readIfPresent("mount_angle_rad", sensor.mountAngle, kAngle);
        fields.read("range_cm", sensor.maxRange, kLength);
        sensor.ranger = readRanger(fields);
    } else if (kind) {
        for (const char* key : {"mount_angle_rad", "range_cm"}) {
            if (const auto misplaced = fields.optional(key)) {
                attempt([&] { misplaced->fail("only distance sensors have this key"); });
            }
        }
        for (const auto& key : kRangerKeys) {
            if (const auto misplaced = fields.optional(key)) {
                attempt([&] { misplaced->fail("only distance sensors have this key"); });
            }
        }
    } else {
        // Of unknown kind: check what is there as a distance sensor's.
        fields.readIfPresent("mount_angle_rad", sensor.mountAngle, kAngle);
        fields.readIfPresent("range_cm", sensor.maxRange, kLength);
        readRanger(fields);
    }
    readOptics(fields, kind, sensor);
    return sensor;
}

// robot.max_wheel_acceleration_rad_per_s2 and robot.friction_coefficient, if either is there.
void readDriveLimits(const Object& robot, SimWorld& world) {
    DriveLimits limits;
    const bool torque = robot.readIfPresent(
        "max_wheel_acceleration_rad_per_s2", limits.maxWheelAcceleration, [](const Node& value) {
            return positiveWithin(value, kWheelSpeed,
                                  "no wheel could ever turn; leave the key out for motors that "
                                  "reach their speed as fast as their time constant allows");
        });
    const bool grip = robot.readIfPresent(
        "friction_coefficient", limits.frictionCoefficient, [](const Node& value) {
            return positiveWithin(value, kGrip,
                                  "a robot without grip never moves; leave the key out for "
                                  "unlimited grip");
        });
    if (torque || grip) {
        world.driveLimits = limits;
    }
}

// `mode`: the drive, once it is known to be one.
void readRobot(const Node& node, Scene& scene, std::optional<DriveMode>& mode) {
    SimWorld& world = scene.world;
    const Object robot(
        node,
        {"width_cm", "length_cm", "pivot_x_cm", "pivot_y_cm", "wheel_radius_m", "track_width_m",
         "wheelbase_m", "drive_mode", "motor_slots", "inverted", "time_constant_s",
         "viscous_friction_per_s", "coulomb_friction_rad_per_s2", "max_wheel_speed_rad_per_s",
         "max_wheel_acceleration_rad_per_s2", "friction_coefficient", "start_pose", "sensors"});
    robot.read("width_cm", world.bodyWidth, kLength);
    robot.read("length_cm", world.bodyLength, kLength);
    robot.readIfPresent("pivot_x_cm", world.pivotX, kPosition);
    robot.readIfPresent("pivot_y_cm", world.pivotY, kPosition);
    robot.read("wheel_radius_m", world.wheelRadius, kWheelGeometry);
    robot.read("track_width_m", world.trackWidth, kWheelGeometry);
    attempt([&] { mode = valueNamed(robot.required("drive_mode"), kDriveModes); });
    if (mode) {
        world.driveMode = *mode;
    }
    if (mode == DriveMode::Mecanum) {
        robot.read("wheelbase_m", world.wheelbase, kWheelGeometry);
    } else {
        robot.readIfPresent("wheelbase_m", world.wheelbase, kWheelGeometry);
    }
    readMotors(robot, mode, world);
    robot.read("time_constant_s", world.timeConstant, kTimeConstant);
    robot.readIfPresent("viscous_friction_per_s", world.viscousFriction, kFriction);
    robot.readIfPresent("coulomb_friction_rad_per_s2", world.coulombFriction, kFriction);
    robot.readIfPresent("max_wheel_speed_rad_per_s", scene.maxWheelSpeed, [](const Node& value) {
        return positiveWithin(value, kWheelSpeed, "no motor could turn its wheel");
    });
    readDriveLimits(robot, world);

    attempt([&] {
        const Object start(robot.required("start_pose"), {"x_cm", "y_cm", "theta_rad"});
        start.read("x_cm", world.pose.x, kPosition);
        start.read("y_cm", world.pose.y, kPosition);
        start.read("theta_rad", world.pose.theta, [&](const Node& theta) {
            const float written = kAngle(theta);
            scene.startHeadingAsWritten = written;
            return wrapAngle(written);
        });
    });

    if (const auto sensors = robot.optional("sensors")) {
        attempt([&] {
            // Pairs, not structured bindings: C++17 lambdas cannot capture those.
            for (const auto& item : Object::anyKeys(*sensors).entries()) {
                const auto& key = item.first;
                const auto& entry = item.second;
                std::optional<std::uint8_t> port;
                attempt([&] { port = json_input::portKey(key, entry, kHighestSimPort); });
                // The entry is checked even under a bad port, for mistakes of its own.
                attempt([&] {
                    const SimSensor sensor = readSensor(entry);
                    if (port) {
                        world.sensors[*port] = sensor;
                    }
                });
            }
        });
    }
}

Colour readColour(const Node& node);

TableElement readSegment(const Node& node, ElementKind kind, const char* widthKey) {
    std::vector<std::string> keys{"from_cm", "to_cm", widthKey};
    if (kind == ElementKind::Line) {
        keys.emplace_back("colour");  // walls are not painted
    }
    const Object fields(node, std::move(keys));
    TableElement element{kind, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F};
    attempt([&] {
        const auto from = fields.required("from_cm").numbersWithin(2, kPosition);
        element.x1 = from[0];
        element.y1 = from[1];
    });
    attempt([&] {
        const auto to = fields.required("to_cm").numbersWithin(2, kPosition);
        element.x2 = to[0];
        element.y2 = to[1];
    });
    if (kind == ElementKind::Line) {
        fields.read(widthKey, element.width, kLength);
        fields.readIfPresent("colour", element.colour, readColour);
    } else {
        fields.readIfPresent(widthKey, element.width, kLength);
    }
    return element;
}

void readElements(const Object& table, const char* key, ElementKind kind, const char* widthKey,
                  TableGeometry& geometry) {
    if (const auto elements = table.optional(key)) {
        attempt([&] {
            for (const auto& element : elements->array()) {
                attempt([&] { geometry.elements.push_back(readSegment(element, kind, widthKey)); });
            }
        });
    }
}

bool readZones(const Object& table, std::vector<Zone>& zones);
void readPaint(const Object& table, TableGeometry& geometry);

// Returns whether the table's zones are all known (see readZones).
bool readTable(const Node& node, TableGeometry& geometry, std::vector<Zone>& zones) {
    const Object table(
        node, {"width_cm", "height_cm", "lines", "walls", "zones", "colour", "areas", "arcs"});
    table.read("width_cm", geometry.width, kLength);
    table.read("height_cm", geometry.height, kLength);
    readElements(table, "lines", ElementKind::Line, "width_cm", geometry);
    readElements(table, "walls", ElementKind::Wall, "thickness_cm", geometry);
    readPaint(table, geometry);
    return readZones(table, zones);
}

// The imperfections block: six parts, each optional, and in each every value optional and 0
// when left out. One table serves the reader and the writer, so that the two keep in step.
enum class Bound : std::uint8_t { Size, Fraction, Probability, Ratio };

struct ImperfectionKey {
    const char* part;
    const char* key;
    float Imperfections::* member;
    Bound bound;
};

constexpr ImperfectionKey kImperfectionKeys[] = {
    {"start_pose", "x_spread_cm", &Imperfections::startXSpread, Bound::Size},
    {"start_pose", "y_spread_cm", &Imperfections::startYSpread, Bound::Size},
    {"start_pose", "theta_spread_rad", &Imperfections::startThetaSpread, Bound::Size},
    {"motors", "gain_spread", &Imperfections::motorGainSpread, Bound::Size},
    {"motors", "dead_band_rad_per_s", &Imperfections::motorDeadBand, Bound::Size},
    {"wheels", "slip", &Imperfections::wheelSlip, Bound::Fraction},
    {"wheels", "turn_scrub", &Imperfections::turnScrub, Bound::Fraction},
    {"wheels", "diameter_ratio", &Imperfections::diameterRatio, Bound::Ratio},
    {"wheels", "track_width_ratio", &Imperfections::trackWidthRatio, Bound::Ratio},
    {"distance_sensors", "noise_cm", &Imperfections::distanceNoise, Bound::Size},
    {"distance_sensors", "dropout_probability", &Imperfections::distanceDropout,
     Bound::Probability},
    {"distance_sensors", "spike_probability", &Imperfections::distanceSpike, Bound::Probability},
    {"line_sensors", "edge_band_cm", &Imperfections::lineEdgeBand, Bound::Size},
    {"line_sensors", "noise_raw", &Imperfections::lineNoise, Bound::Size},
    {"line_sensors", "flip_probability", &Imperfections::lineFlip, Bound::Probability},
    {"sleep", "late_min_s", &Imperfections::sleepLateMin, Bound::Size},
    {"sleep", "late_spread_s", &Imperfections::sleepLateSpread, Bound::Size},
};

// The parts in the order of the table, each once.
std::vector<std::string> imperfectionParts() {
    std::vector<std::string> parts;
    for (const auto& entry : kImperfectionKeys) {
        if (std::find(parts.begin(), parts.end(), entry.part) == parts.end()) {
            parts.emplace_back(entry.part);
        }
    }
    return parts;
}

float boundedValue(const Node& node, Bound bound) {
    if (bound == Bound::Size) {
        return node.numberWithin(kLength);
    }
    if (bound == Bound::Ratio) {
        return positiveWithin(node, kRatio, "a wheel or track of no size; 1 means exact");
    }
    const float value = node.number();
    const double written = node.real();
    if (written < 0.0 || written > 1.0) {
        node.fail(fmt::format("must be a {} from 0 to 1 (got {})",
                              bound == Bound::Fraction ? "fraction" : "probability",
                              node.written()));
    }
    return value;
}

// The systematic wheel errors model a differential drive's two wheels and track.
bool differentialOnly(float Imperfections::* member) {
    return member == &Imperfections::diameterRatio || member == &Imperfections::trackWidthRatio;
}

// `mode`: the robot's drive, if it is known.
Imperfections readImperfections(const Node& node, std::optional<DriveMode> mode) {
    const auto parts = imperfectionParts();
    const Object block(node, parts);
    Imperfections imperfections;
    for (const auto& part : parts) {
        const auto partNode = block.optional(part);
        if (!partNode) {
            continue;
        }
        attempt([&] {
            std::vector<std::string> keys;
            for (const auto& entry : kImperfectionKeys) {
                if (part == entry.part) {
                    keys.emplace_back(entry.key);
                }
            }
            const Object fields(*partNode, keys);
            for (const auto& entry : kImperfectionKeys) {
                if (part == entry.part) {
                    fields.readIfPresent(
                        entry.key, imperfections.*entry.member, [&](const Node& value) {
                            if (differentialOnly(entry.member) && mode == DriveMode::Mecanum) {
                                value.fail(
                                    "applies to a differential drive only (robot.drive_mode is "
                                    "\"mecanum\"); for a mecanum drive use motors.gain_spread");
                            }
                            return boundedValue(value, entry.bound);
                        });
                }
            }
        });
    }
    return imperfections;
}

constexpr Word<InsideRule> kInsideRules[] = {{"footprint", InsideRule::Footprint},
                                             {"centre", InsideRule::Centre}};

// table.zones: named rectangles, each name once. Returns whether every zone was read, so that
// a goal is checked against the names only when they are all known.
bool readZones(const Object& table, std::vector<Zone>& zones) {
    const auto list = table.optional("zones");
    if (!list) {
        return true;
    }
    bool complete = true;
    const bool listed = attempt([&] {
        const auto entries = list->array();
        // The path of each zone read so far, by name: a name used again is found at once, so
        // that a table of many zones loads in time in proportion to their number.
        std::unordered_map<std::string, std::string> paths;
        for (const auto& entry : entries) {
            complete &= attempt([&] {
                const Object fields(entry, {"name", "from_cm", "to_cm"});
                Zone zone;
                bool whole = fields.read("name", zone.name, [&](const Node& name) {
                    std::string value = name.printableString("a name");
                    if (value.empty()) {
                        name.fail("a zone's name must not be empty");
                    }
                    if (const auto first = paths.find(value); first != paths.end()) {
                        name.fail(fmt::format("zone \"{}\" is already defined at {}", value,
                                              first->second));
                    }
                    return value;
                });
                std::vector<float> from;
                std::vector<float> to;
                whole &= fields.read("from_cm", from,
                                     [](const Node& n) { return n.numbersWithin(2, kPosition); });
                whole &= fields.read("to_cm", to,
                                     [](const Node& n) { return n.numbersWithin(2, kPosition); });
                if (!whole) {
                    throw json_input::Abandoned{};
                }
                if (from[0] == to[0] || from[1] == to[1]) {
                    entry.fail("a zone needs an area: from_cm and to_cm must differ in x and in y");
                }
                zone.minX = std::min(from[0], to[0]);
                zone.maxX = std::max(from[0], to[0]);
                zone.minY = std::min(from[1], to[1]);
                zone.maxY = std::max(from[1], to[1]);
                paths.emplace(zone.name, entry.path());
                zones.push_back(std::move(zone));
            });
        }
    });
    return complete && listed;
}

// The paint: colours, areas and arcs.

constexpr const char* kChannels[] = {"red", "green", "blue"};

// [red, green, blue], each a reflectance from 0 to kMaxReflectance. A bad channel is reported at
// the colour, by name, so that the message says which element's colour is wrong.
Colour readColour(const Node& node) {
    const auto entries = node.array();
    if (entries.size() != 3) {
        node.fail(
            fmt::format("a colour is [red, green, blue], three reflectances from 0 to "
                        "{:g} (got {} entries)",
                        kMaxReflectance, entries.size()));
    }
    std::array<float, 3> values{};
    for (std::size_t i = 0; i < 3; ++i) {
        values[i] = entries[i].number();
        const double written = entries[i].real();
        if (!(written >= kReflectance.lowest && written <= kReflectance.highest)) {
            node.fail(
                fmt::format("{} must be from 0 to {:g} (got {}): 1 is white paper, more "
                            "than 1 a reflective tape",
                            kChannels[i], kMaxReflectance, entries[i].written()));
        }
    }
    return {values[0], values[1], values[2]};
}

// table.areas.N.points_cm: at least three corners, no corner the same as the next, no two edges
// crossing.
std::vector<Corner> readPolygon(const Node& node) {
    const auto entries = node.array();
    if (entries.size() < 3) {
        node.fail(fmt::format("a polygon needs at least 3 corners (got {})", entries.size()));
    }
    std::vector<Corner> corners;
    corners.reserve(entries.size());
    bool complete = true;
    for (const auto& entry : entries) {
        complete &= attempt([&] {
            const auto xy = entry.numbersWithin(2, kPosition);
            corners.push_back({xy[0], xy[1]});
        });
    }
    if (!complete) {
        throw json_input::Abandoned{};
    }
    for (std::size_t i = 0; i < corners.size(); ++i) {
        const std::size_t next = (i + 1) % corners.size();
        if (corners[i] == corners[next]) {
            node.fail(
                fmt::format("corners {} and {} are the same point ({}, {}): give each "
                            "corner once",
                            std::min(i, next), std::max(i, next), corners[i][0], corners[i][1]));
        }
    }
    // Corners all on one line enclose nothing; said so rather than as edges that overlap.
    const bool flat = std::all_of(corners.begin(), corners.end(), [&](const Corner& c) {
        return orientation(corners[0], corners[1], c) == 0;
    });
    if (flat) {
        node.fail("the corners all lie on one line: the area has no inside");
    }
    if (const auto crossing = crossingEdges(corners)) {
        node.fail(
            fmt::format("edges {} and {} cross (edge i runs from corner i to the next, the "
                        "last back to corner 0): an area's outline may meet itself only "
                        "at the corners that neighbouring edges share",
                        crossing->first, crossing->second));
    }
    return corners;
}

// One of table.areas: a polygon, or a rectangle by two opposite corners (as zones are given).
PaintedArea readArea(const Node& node) {
    const Object fields(node, {"points_cm", "from_cm", "to_cm", "colour"});
    PaintedArea area;
    const auto points = fields.optional("points_cm");
    const auto from = fields.optional("from_cm");
    const auto to = fields.optional("to_cm");
    if (points) {
        attempt([&] {
            if (from || to) {
                (from ? *from : *to)
                    .fail(
                        "an area is either a polygon (points_cm) or a rectangle (from_cm and "
                        "to_cm), not both");
            }
            area.points = readPolygon(*points);
        });
    } else if (from || to) {
        attempt([&] {
            std::vector<float> a;
            std::vector<float> b;
            bool whole = fields.read("from_cm", a,
                                     [](const Node& n) { return n.numbersWithin(2, kPosition); });
            whole &= fields.read("to_cm", b,
                                 [](const Node& n) { return n.numbersWithin(2, kPosition); });
            if (!whole) {
                throw json_input::Abandoned{};
            }
            if (a[0] == b[0] || a[1] == b[1]) {
                node.fail("a rectangle needs an area: from_cm and to_cm must differ in x and in y");
            }
            area.points = {{a[0], a[1]}, {b[0], a[1]}, {b[0], b[1]}, {a[0], b[1]}};
        });
    } else {
        attempt([&] {
            fields.missingOneOf({"points_cm", "from_cm"},
                                "an area needs \"points_cm\" (its corners) or \"from_cm\" and "
                                "\"to_cm\" (two opposite corners of a rectangle)");
        });
    }
    fields.readIfPresent("colour", area.colour, readColour);
    return area;
}

// One of table.arcs.
PaintedArc readArc(const Node& node) {
    const Object fields(node,
                        {"centre_cm", "radius_cm", "from_rad", "to_rad", "width_cm", "colour"});
    PaintedArc arc;
    attempt([&] {
        const auto centre = fields.required("centre_cm").numbersWithin(2, kPosition);
        arc.centreX = centre[0];
        arc.centreY = centre[1];
    });
    fields.read("radius_cm", arc.radius, [](const Node& radius) {
        return positiveWithin(radius, kLength,
                              "an arc needs a circle; paint a short line for a round dot");
    });
    fields.read("from_rad", arc.fromRad, kAngle);
    fields.read("to_rad", arc.toRad, kAngle);
    fields.read("width_cm", arc.width, kLength);
    fields.readIfPresent("colour", arc.colour, readColour);
    return arc;
}

// table.colour, table.areas and table.arcs; a line's colour is read with the line.
void readPaint(const Object& table, TableGeometry& geometry) {
    table.readIfPresent("colour", geometry.colour, readColour);
    if (const auto areas = table.optional("areas")) {
        attempt([&] {
            for (const auto& entry : areas->array()) {
                attempt([&] { geometry.areas.push_back(readArea(entry)); });
            }
        });
    }
    if (const auto arcs = table.optional("arcs")) {
        attempt([&] {
            for (const auto& entry : arcs->array()) {
                attempt([&] { geometry.arcs.push_back(readArc(entry)); });
            }
        });
    }
}

// The top-level goal. `zones` holds every zone of the table when `zonesKnown`.
Goal readGoal(const Node& node, const std::vector<Zone>& zones, bool zonesKnown) {
    const Object fields(node, {"reach", "end_inside", "inside", "within_s", "max_wall_contacts"});
    Goal goal;
    const auto reach = fields.optional("reach");
    const auto endInside = fields.optional("end_inside");
    attempt([&] {
        if (reach && endInside) {
            endInside->fail("a goal is either reach or end_inside, not both");
        }
        if (!reach && !endInside) {
            fields.missingOneOf({"reach", "end_inside"},
                                "a goal needs \"reach\" or \"end_inside\" with the name of a "
                                "zone");
        }
    });
    goal.kind = reach || !endInside ? GoalKind::Reach : GoalKind::EndInside;
    if (const auto& name = reach ? reach : endInside) {
        attempt([&] {
            goal.zone = name->printableString("a name");
            const bool known = std::any_of(zones.begin(), zones.end(), [&](const Zone& zone) {
                return zone.name == goal.zone;
            });
            if (zonesKnown && !known) {
                std::string names;
                for (const auto& zone : zones) {
                    names += (names.empty() ? "" : ", ") + zone.name;
                }
                name->fail(zones.empty() ? fmt::format("no zone is named \"{}\" (the table has "
                                                       "no zones)",
                                                       goal.zone)
                                         : fmt::format("no zone is named \"{}\" (zones: {})",
                                                       goal.zone, names));
            }
        });
    }
    fields.readIfPresent("inside", goal.inside,
                         [](const Node& inside) { return valueNamed(inside, kInsideRules); });
    fields.readIfPresent("within_s", goal.withinSeconds, [&](const Node& within) {
        if (goal.kind != GoalKind::Reach) {
            within.fail(
                "only a reach goal has a time limit: end_inside is judged when the run "
                "ends");
        }
        // No run is longer: a limit beyond it could never be reached.
        within.numberWithin(Range{0.0F, 1e6F});
        return within.seconds();
    });
    fields.readIfPresent("max_wall_contacts", goal.maxWallContacts, [](const Node& count) {
        return static_cast<std::uint64_t>(count.integer(0, 1'000'000'000, "max_wall_contacts"));
    });
    return goal;
}

void readScene(const Node& node, Scene& scene) {
    const Object root(node, {"$schema", "name", "robot", "table", "simulation", "platform",
                             "imperfections", "goal"});
    SimWorld& world = scene.world;
    std::string schema;  // for editors; the loader knows the format
    root.readIfPresent("$schema", schema, &Node::string);
    root.readIfPresent("name", world.label,
                       [](const Node& name) { return name.printableString("a name"); });
    std::optional<DriveMode> mode;  // for the keys that only one drive can use
    attempt([&] { readRobot(root.required("robot"), scene, mode); });
    bool zonesKnown = false;
    attempt([&] { zonesKnown = readTable(root.required("table"), world.table, scene.zones); });
    root.readIfPresent("imperfections", world.imperfections,
                       [&](const Node& block) { return readImperfections(block, mode); });
    root.readIfPresent("goal", scene.goal,
                       [&](const Node& goal) { return readGoal(goal, scene.zones, zonesKnown); });
    if (const auto simulation = root.optional("simulation")) {
        attempt([&] {
            const Object fields(*simulation, {"pose_history_limit"});
            fields.readIfPresent("pose_history_limit", world.poseHistoryLimit,
                                 [](const Node& limit) {
                                     return static_cast<std::size_t>(
                                         limit.integer(0, 1'000'000'000, "pose_history_limit"));
                                 });
        });
    }
    if (const auto platform = root.optional("platform")) {
        attempt([&] {
            const Object fields(*platform, {"analog_values"});
            if (const auto values = fields.optional("analog_values")) {
                attempt([&] {
                    for (const auto& item : Object::anyKeys(*values).entries()) {
                        const auto& key = item.first;
                        const auto& value = item.second;
                        std::optional<std::uint8_t> port;
                        attempt(
                            [&] { port = json_input::portKey(key, value, kHighestAnalogPort); });
                        attempt([&] {
                            const auto raw = static_cast<std::uint16_t>(
                                value.integer(0, 1023, "an analog value"));
                            if (port) {
                                scene.analogValues[*port] = raw;
                            }
                        });
                    }
                });
            }
        });
    }
}

// The decimal form of a float that reads back as the same float ("0.03", not
// "0.029999999329447746"), as the double nearest to it; from_chars, unlike stod, reads it the
// same under every locale.
double shortest(float value) {
    const std::string decimal = fmt::format("{}", value);
    double nearest = 0.0;
    std::from_chars(decimal.data(), decimal.data() + decimal.size(), nearest);
    return nearest;
}

nlohmann::ordered_json point(float x, float y) { return {shortest(x), shortest(y)}; }

nlohmann::ordered_json segmentJson(const TableElement& element, const char* widthKey) {
    nlohmann::ordered_json out;
    out["from_cm"] = point(element.x1, element.y1);
    out["to_cm"] = point(element.x2, element.y2);
    out[widthKey] = shortest(element.width);
    return out;
}

// Whether two floats are the same to the bit: a value is written unless it is its default
// exactly, -0 included, so that what is read back is what was written.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool sameColour(const Colour& a, const Colour& b) {
    return sameBits(a.red, b.red) && sameBits(a.green, b.green) && sameBits(a.blue, b.blue);
}

nlohmann::ordered_json colourJson(const Colour& colour) {
    return {shortest(colour.red), shortest(colour.green), shortest(colour.blue)};
}

// A line sensor's optics, each only where it differs from its default.
void writeOptics(const SimSensor& sensor, nlohmann::ordered_json& entry) {
    if (sensor.kind == SensorKind::DistanceSensor) {
        return;
    }
    if (sensor.filter != ColourFilter::None) {
        entry["filter"] = nameOf(sensor.filter, kFilters);
    }
    if (!sameBits(sensor.spot, 0.0F)) {
        entry["spot_cm"] = shortest(sensor.spot);
    }
    if (sensor.darkReadsHigh) {
        entry["dark_reads_high"] = true;
    }
}

// The table's colour, areas and arcs, each only where it differs from its default, so that a
// table without paint is written as it always was.
void writePaint(const TableGeometry& geometry, nlohmann::ordered_json& table) {
    if (!sameColour(geometry.colour, kWhite)) {
        table["colour"] = colourJson(geometry.colour);
    }
    if (!geometry.areas.empty()) {
        auto& areas = table["areas"] = nlohmann::ordered_json::array();
        for (const auto& area : geometry.areas) {
            nlohmann::ordered_json entry;
            auto& points = entry["points_cm"] = nlohmann::ordered_json::array();
            for (const auto& corner : area.points) {
                points.push_back(point(corner[0], corner[1]));
            }
            if (!sameColour(area.colour, kBlack)) {
                entry["colour"] = colourJson(area.colour);
            }
            areas.push_back(entry);
        }
    }
    if (!geometry.arcs.empty()) {
        auto& arcs = table["arcs"] = nlohmann::ordered_json::array();
        for (const auto& arc : geometry.arcs) {
            nlohmann::ordered_json entry;
            entry["centre_cm"] = point(arc.centreX, arc.centreY);
            entry["radius_cm"] = shortest(arc.radius);
            entry["from_rad"] = shortest(arc.fromRad);
            entry["to_rad"] = shortest(arc.toRad);
            entry["width_cm"] = shortest(arc.width);
            if (!sameColour(arc.colour, kBlack)) {
                entry["colour"] = colourJson(arc.colour);
            }
            arcs.push_back(entry);
        }
    }
}

nlohmann::ordered_json imperfectionsJson(const Imperfections& imperfections) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& entry : kImperfectionKeys) {
        // Exact wheels are the default, and the only wheels a mecanum drive may declare.
        if (differentialOnly(entry.member) && imperfections.*entry.member == 1.0F) {
            continue;
        }
        // Spikes came after the rest: a scene without them dumps as it did before.
        if (entry.member == &Imperfections::distanceSpike &&
            !(imperfections.distanceSpike > 0.0F)) {
            continue;
        }
        out[entry.part][entry.key] = shortest(imperfections.*entry.member);
    }
    return out;
}

// A distance sensor's model: its name (or its curve) and everything it reads with, so that a
// scene reads back the same whatever the built-in defaults become.
void rangerJson(const RangerModel& ranger, nlohmann::ordered_json& entry) {
    if (ranger.name == "curve") {
        auto& curve = entry["curve"] = nlohmann::ordered_json::array();
        for (const auto& [cm, raw] : ranger.curve) {
            curve.push_back(point(cm, raw));
        }
        entry["nothing_raw"] = shortest(ranger.nothingRaw);
    } else {
        entry["model"] = ranger.name;
        if (ranger.name != kRangerModelNames[0] && ranger.referenceV != 5.0F) {
            entry["reference_v"] = shortest(ranger.referenceV);
        }
    }
    if (ranger.noiseSdCm > 0.0F) {
        entry["noise_model"] = {{"sd_cm", shortest(ranger.noiseSdCm)},
                                {"at_cm", shortest(ranger.noiseAtCm)}};
    } else {
        entry["noise_model"] = "none";
    }
    entry["sample_period_s"] = shortest(ranger.samplePeriod);
    entry["beam_deg"] = shortest(ranger.beamDeg);
}

nlohmann::ordered_json zonesJson(const std::vector<Zone>& zones) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& zone : zones) {
        nlohmann::ordered_json entry;
        entry["name"] = zone.name;
        entry["from_cm"] = point(zone.minX, zone.minY);
        entry["to_cm"] = point(zone.maxX, zone.maxY);
        out.push_back(entry);
    }
    return out;
}

nlohmann::ordered_json goalJson(const Goal& goal) {
    nlohmann::ordered_json out;
    out[goal.kind == GoalKind::Reach ? "reach" : "end_inside"] = goal.zone;
    out["inside"] = nameOf(goal.inside, kInsideRules);
    if (goal.withinSeconds) {
        out["within_s"] = *goal.withinSeconds;
    }
    if (goal.maxWallContacts) {
        out["max_wall_contacts"] = *goal.maxWallContacts;
    }
    return out;
}
}  // namespace

Scene parseScene(const std::string& text, const std::string& sourceName) {
    json_input::Problems problems(sourceName);
    const auto document = json_input::parseDocument(text, problems);
    // A drive program handed over as a scene would otherwise read as a scene with unknown keys.
    if (document.is_object() && document.contains("phases") && !document.contains("robot")) {
        throw SceneError(printable(fmt::format(
            "{}: top level: this is a drive program (it has \"phases\"), not a scene; run it with "
            "corvel-sim run SCENE --program {}",
            sourceName, sourceName)));
    }
    Scene scene;
    attempt([&] { readScene(Node(document, "", problems), scene); });
    problems.throwIfAny();
    return scene;
}

Scene loadScene(const std::string& path) { return parseScene(json_input::readFile(path), path); }

std::string dumpScene(const Scene& scene) {
    const SimWorld& world = scene.world;
    const bool mecanum = world.driveMode == DriveMode::Mecanum;
    nlohmann::ordered_json out;
    out["name"] = world.label;

    auto& robot = out["robot"];
    robot["width_cm"] = shortest(world.bodyWidth);
    robot["length_cm"] = shortest(world.bodyLength);
    robot["pivot_x_cm"] = shortest(world.pivotX);
    robot["pivot_y_cm"] = shortest(world.pivotY);
    robot["wheel_radius_m"] = shortest(world.wheelRadius);
    robot["track_width_m"] = shortest(world.trackWidth);
    robot["wheelbase_m"] = shortest(world.wheelbase);
    robot["drive_mode"] = nameOf(world.driveMode, kDriveModes);
    auto& slots = robot["motor_slots"] = nlohmann::ordered_json::array();
    auto& inverted = robot["inverted"] = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < (mecanum ? 4U : 2U); ++i) {
        slots.push_back(mecanum ? world.mecanumMotor[i] : world.diffMotor[i]);
        inverted.push_back(mecanum ? world.mecanumInverted[i] : world.diffInverted[i]);
    }
    robot["time_constant_s"] = shortest(world.timeConstant);
    robot["viscous_friction_per_s"] = shortest(world.viscousFriction);
    robot["coulomb_friction_rad_per_s2"] = shortest(world.coulombFriction);
    if (scene.maxWheelSpeed) {
        robot["max_wheel_speed_rad_per_s"] = shortest(*scene.maxWheelSpeed);
    }
    if (world.driveLimits) {
        // Only the limits that are set: 0 is no limit, and no value the reader takes.
        if (world.driveLimits->maxWheelAcceleration > 0.0F) {
            robot["max_wheel_acceleration_rad_per_s2"] =
                shortest(world.driveLimits->maxWheelAcceleration);
        }
        if (world.driveLimits->frictionCoefficient > 0.0F) {
            robot["friction_coefficient"] = shortest(world.driveLimits->frictionCoefficient);
        }
    }
    robot["start_pose"] = {{"x_cm", shortest(world.pose.x)},
                           {"y_cm", shortest(world.pose.y)},
                           {"theta_rad", shortest(world.pose.theta)}};
    auto& sensors = robot["sensors"] = nlohmann::ordered_json::object();
    std::vector<std::uint8_t> ports;
    for (const auto& [port, sensor] : world.sensors) {
        ports.push_back(port);
    }
    std::sort(ports.begin(), ports.end());
    for (const auto port : ports) {
        const SimSensor& sensor = world.sensors.at(port);
        auto& entry = sensors[std::to_string(port)];
        const bool distance = sensor.kind == SensorKind::DistanceSensor;
        entry["kind"] = nameOf(sensor.kind, kSensorKinds);
        entry["label"] = sensor.label;
        entry["mount_x_cm"] = shortest(sensor.mountX);
        entry["mount_y_cm"] = shortest(sensor.mountY);
        if (distance) {
            entry["mount_angle_rad"] = shortest(sensor.mountAngle);
            entry["range_cm"] = shortest(sensor.maxRange);
            if (sensor.ranger) {
                rangerJson(*sensor.ranger, entry);
            }
        }
        writeOptics(sensor, entry);
    }

    auto& table = out["table"];
    table["width_cm"] = shortest(world.table.width);
    table["height_cm"] = shortest(world.table.height);
    auto& lines = table["lines"] = nlohmann::ordered_json::array();
    auto& walls = table["walls"] = nlohmann::ordered_json::array();
    for (const auto& element : world.table.elements) {
        if (element.kind == ElementKind::Line) {
            lines.push_back(segmentJson(element, "width_cm"));
            if (!sameColour(element.colour, kBlack)) {
                lines.back()["colour"] = colourJson(element.colour);
            }
        } else if (element.kind == ElementKind::Wall) {
            walls.push_back(segmentJson(element, "thickness_cm"));
        }
    }
    writePaint(world.table, table);

    out["simulation"]["pose_history_limit"] = world.poseHistoryLimit;
    auto& values = out["platform"]["analog_values"] = nlohmann::ordered_json::object();
    for (std::size_t port = 0; port < scene.analogValues.size(); ++port) {
        values[std::to_string(port)] = scene.analogValues[port];
    }
    out["table"]["zones"] = zonesJson(scene.zones);  // `table` may have moved since
    if (world.imperfections) {
        out["imperfections"] = imperfectionsJson(*world.imperfections);
    }
    if (scene.goal) {
        out["goal"] = goalJson(*scene.goal);
    }
    return out.dump(2) + "\n";
}

namespace {

std::vector<std::string> linesOf(const std::string& message) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (auto newline = message.find('\n'); newline != std::string::npos;
         newline = message.find('\n', from)) {
        lines.push_back(message.substr(from, newline - from));
        from = newline + 1;
    }
    lines.push_back(message.substr(from));
    return lines;
}

std::shared_ptr<const std::vector<std::string>> shared(std::vector<std::string> problems) {
    if (problems.empty()) {
        problems.emplace_back();
    }
    return std::make_shared<const std::vector<std::string>>(std::move(problems));
}

std::string joined(const std::vector<std::string>& problems) {
    std::string text;
    for (std::size_t i = 0; i < problems.size(); ++i) {
        text += (i == 0 ? "" : "\n") + problems[i];
    }
    return text;
}

}  // namespace

SceneError::SceneError(const std::string& message) : SceneError(linesOf(message)) {}

SceneError::SceneError(std::vector<std::string> problems)
    : SceneError(shared(std::move(problems))) {}

SceneError::SceneError(std::shared_ptr<const std::vector<std::string>> problems)
    : std::runtime_error(joined(*problems)), problems_(std::move(problems)) {}

}  // namespace corvel::hal::sim
