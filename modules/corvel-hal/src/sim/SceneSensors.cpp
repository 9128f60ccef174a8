#include "sim/SceneParts.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace corvel::hal::sim::scene_file {
namespace {

constexpr int kHighestSimPort = 255;

constexpr Word<SensorKind> kSensorKinds[] = {{"line", SensorKind::LineSensor},
                                             {"distance", SensorKind::DistanceSensor}};
// No filter has no word: a sensor without the key sees the mean of the three.
constexpr Word<ColourFilter> kFilters[] = {
    {"red", ColourFilter::Red}, {"green", ColourFilter::Green}, {"blue", ColourFilter::Blue}};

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

std::vector<std::string> withRangerKeys(std::vector<std::string> keys) {
    keys.insert(keys.end(), kRangerKeys.begin(), kRangerKeys.end());
    return keys;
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

}  // namespace

void readSensors(const Object& robot, SimWorld& world) {
    const auto sensors = robot.optional("sensors");
    if (!sensors) {
        return;
    }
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

// In the order of their ports.
void writeSensors(const SimWorld& world, nlohmann::ordered_json& robot) {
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
}

}  // namespace corvel::hal::sim::scene_file
