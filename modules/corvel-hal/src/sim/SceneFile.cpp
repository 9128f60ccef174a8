#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "corvel/hal/sim/Scene.hpp"
#include "sim/JsonInput.hpp"

namespace corvel::hal::sim {
namespace {

using json_input::Node;
using json_input::Object;

constexpr int kHighestSimPort = 255;
constexpr int kHighestAnalogPort = 5;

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

void readMotors(const Object& robot, SimWorld& world) {
    const bool mecanum = world.driveMode == DriveMode::Mecanum;
    const std::size_t wheels = mecanum ? 4 : 2;
    if (const auto slots = robot.optional("motor_slots")) {
        const auto entries = slots->array(wheels);
        for (std::size_t i = 0; i < wheels; ++i) {
            const auto slot = static_cast<std::uint8_t>(entries[i].integer(0, 3, "motor slot"));
            (mecanum ? world.mecanumMotor[i] : world.diffMotor[i]) = slot;
        }
    }
    if (const auto inverted = robot.optional("inverted")) {
        const auto entries = inverted->array(wheels);
        for (std::size_t i = 0; i < wheels; ++i) {
            (mecanum ? world.mecanumInverted[i] : world.diffInverted[i]) = entries[i].boolean();
        }
    }
}

SimSensor readSensor(const Node& node) {
    const Object fields(
        node, {"kind", "label", "mount_x_cm", "mount_y_cm", "mount_angle_rad", "range_cm"});
    SimSensor sensor;
    sensor.kind = valueNamed(fields.required("kind"), kSensorKinds);
    if (const auto label = fields.optional("label")) {
        sensor.label = label->string();
    }
    if (const auto x = fields.optional("mount_x_cm")) {
        sensor.mountX = x->number();
    }
    if (const auto y = fields.optional("mount_y_cm")) {
        sensor.mountY = y->number();
    }
    if (sensor.kind == SensorKind::DistanceSensor) {
        if (const auto angle = fields.optional("mount_angle_rad")) {
            sensor.mountAngle = angle->number();
        }
        sensor.maxRange = fields.required("range_cm").size();
    } else {
        for (const char* key : {"mount_angle_rad", "range_cm"}) {
            if (const auto misplaced = fields.optional(key)) {
                misplaced->fail("only distance sensors have this key");
            }
        }
    }
    return sensor;
}

void readRobot(const Node& node, SimWorld& world) {
    const Object robot(node, {"width_cm", "length_cm", "pivot_x_cm", "pivot_y_cm", "wheel_radius_m",
                              "track_width_m", "wheelbase_m", "drive_mode", "motor_slots",
                              "inverted", "time_constant_s", "viscous_friction_per_s",
                              "coulomb_friction_rad_per_s2", "start_pose", "sensors"});
    world.bodyWidth = robot.required("width_cm").size();
    world.bodyLength = robot.required("length_cm").size();
    if (const auto x = robot.optional("pivot_x_cm")) {
        world.pivotX = x->number();
    }
    if (const auto y = robot.optional("pivot_y_cm")) {
        world.pivotY = y->number();
    }
    world.wheelRadius = robot.required("wheel_radius_m").size();
    world.trackWidth = robot.required("track_width_m").size();
    world.driveMode = valueNamed(robot.required("drive_mode"), kDriveModes);
    if (world.driveMode == DriveMode::Mecanum) {
        world.wheelbase = robot.required("wheelbase_m").size();
    } else if (const auto wheelbase = robot.optional("wheelbase_m")) {
        world.wheelbase = wheelbase->size();
    }
    readMotors(robot, world);
    world.timeConstant = robot.required("time_constant_s").size();
    if (const auto viscous = robot.optional("viscous_friction_per_s")) {
        world.viscousFriction = viscous->size();
    }
    if (const auto coulomb = robot.optional("coulomb_friction_rad_per_s2")) {
        world.coulombFriction = coulomb->size();
    }

    const Object start(robot.required("start_pose"), {"x_cm", "y_cm", "theta_rad"});
    world.pose.x = start.required("x_cm").number();
    world.pose.y = start.required("y_cm").number();
    world.pose.theta = wrapAngle(start.required("theta_rad").number());

    if (const auto sensors = robot.optional("sensors")) {
        for (const auto& [key, entry] : Object::anyKeys(*sensors).entries()) {
            world.sensors[json_input::portKey(key, entry, kHighestSimPort)] = readSensor(entry);
        }
    }
}

TableElement readSegment(const Node& node, ElementKind kind, const char* widthKey) {
    const Object fields(node, {"from_cm", "to_cm", widthKey});
    const auto from = fields.required("from_cm").numbers(2);
    const auto to = fields.required("to_cm").numbers(2);
    TableElement element{kind, from[0], from[1], to[0], to[1], 0.0F};
    if (kind == ElementKind::Line) {
        element.width = fields.required(widthKey).size();
    } else if (const auto width = fields.optional(widthKey)) {
        element.width = width->size();
    }
    return element;
}

void readTable(const Node& node, TableGeometry& geometry) {
    const Object table(node, {"width_cm", "height_cm", "lines", "walls"});
    geometry.width = table.required("width_cm").size();
    geometry.height = table.required("height_cm").size();
    if (const auto lines = table.optional("lines")) {
        for (const auto& line : lines->array()) {
            geometry.elements.push_back(readSegment(line, ElementKind::Line, "width_cm"));
        }
    }
    if (const auto walls = table.optional("walls")) {
        for (const auto& wall : walls->array()) {
            geometry.elements.push_back(readSegment(wall, ElementKind::Wall, "thickness_cm"));
        }
    }
}

// The decimal form of a float that reads back as the same float ("0.03", not
// "0.029999999329447746").
double shortest(float value) { return std::stod(fmt::format("{}", value)); }

nlohmann::ordered_json point(float x, float y) { return {shortest(x), shortest(y)}; }

nlohmann::ordered_json segmentJson(const TableElement& element, const char* widthKey) {
    nlohmann::ordered_json out;
    out["from_cm"] = point(element.x1, element.y1);
    out["to_cm"] = point(element.x2, element.y2);
    out[widthKey] = shortest(element.width);
    return out;
}

}  // namespace

Scene parseScene(const std::string& text, const std::string& sourceName) {
    const auto document = json_input::parseDocument(text, sourceName);
    // A drive program handed over as a scene would otherwise read as a scene with unknown keys.
    if (document.is_object() && document.contains("phases") && !document.contains("robot")) {
        Node(document, "", sourceName)
            .fail(
                "this is a drive program (it has \"phases\"), not a scene; run it with "
                "corvel-sim run SCENE --program " +
                sourceName);
    }
    const Object root(Node(document, "", sourceName),
                      {"$schema", "name", "robot", "table", "simulation", "platform"});
    Scene scene;
    SimWorld& world = scene.world;
    if (const auto schema = root.optional("$schema")) {
        schema->string();  // for editors; the loader knows the format
    }
    if (const auto name = root.optional("name")) {
        world.label = name->string();
    }
    readRobot(root.required("robot"), world);
    readTable(root.required("table"), world.table);
    if (const auto simulation = root.optional("simulation")) {
        const Object fields(*simulation, {"pose_history_limit"});
        if (const auto limit = fields.optional("pose_history_limit")) {
            world.poseHistoryLimit =
                static_cast<std::size_t>(limit->integer(0, 1'000'000'000, "pose_history_limit"));
        }
    }
    if (const auto platform = root.optional("platform")) {
        const Object fields(*platform, {"analog_values"});
        if (const auto values = fields.optional("analog_values")) {
            for (const auto& [key, node] : Object::anyKeys(*values).entries()) {
                scene.analogValues[json_input::portKey(key, node, kHighestAnalogPort)] =
                    static_cast<std::uint16_t>(node.integer(0, 1023, "an analog value"));
            }
        }
    }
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
        }
    }

    auto& table = out["table"];
    table["width_cm"] = shortest(world.table.width);
    table["height_cm"] = shortest(world.table.height);
    auto& lines = table["lines"] = nlohmann::ordered_json::array();
    auto& walls = table["walls"] = nlohmann::ordered_json::array();
    for (const auto& element : world.table.elements) {
        if (element.kind == ElementKind::Line) {
            lines.push_back(segmentJson(element, "width_cm"));
        } else if (element.kind == ElementKind::Wall) {
            walls.push_back(segmentJson(element, "thickness_cm"));
        }
    }

    out["simulation"]["pose_history_limit"] = world.poseHistoryLimit;
    auto& values = out["platform"]["analog_values"] = nlohmann::ordered_json::object();
    for (std::size_t port = 0; port < scene.analogValues.size(); ++port) {
        values[std::to_string(port)] = scene.analogValues[port];
    }
    return out.dump(2) + "\n";
}

}  // namespace corvel::hal::sim
