#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "corvel/hal/sim/Scene.hpp"
#include "sim/JsonInput.hpp"
#include "sim/MessageText.hpp"
#include "sim/SceneParts.hpp"

namespace corvel::hal::sim {
namespace scene_file {
namespace {

constexpr int kHighestAnalogPort = 5;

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

// The parts in the order the format has always written them.
nlohmann::ordered_json sceneJson(const Scene& scene) {
    const SimWorld& world = scene.world;
    nlohmann::ordered_json out;
    out["name"] = world.label;
    writeRobot(scene, out["robot"]);
    writeTable(world.table, out["table"]);
    out["simulation"]["pose_history_limit"] = world.poseHistoryLimit;
    auto& values = out["platform"]["analog_values"] = nlohmann::ordered_json::object();
    for (std::size_t port = 0; port < scene.analogValues.size(); ++port) {
        values[std::to_string(port)] = scene.analogValues[port];
    }
    out["table"]["zones"] = zonesJson(scene.zones);
    if (world.imperfections) {
        out["imperfections"] = imperfectionsJson(*world.imperfections);
    }
    if (scene.goal) {
        out["goal"] = goalJson(*scene.goal);
    }
    return out;
}

}  // namespace
}  // namespace scene_file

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
    json_input::attempt(
        [&] { scene_file::readScene(json_input::Node(document, "", problems), scene); });
    problems.throwIfAny();
    return scene;
}

Scene loadScene(const std::string& path) { return parseScene(json_input::readFile(path), path); }

std::string dumpScene(const Scene& scene) { return scene_file::sceneJson(scene).dump(2) + "\n"; }

}  // namespace corvel::hal::sim
