#include "sim/SceneParts.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace corvel::hal::sim::scene_file {
namespace {

constexpr Word<InsideRule> kInsideRules[] = {{"footprint", InsideRule::Footprint},
                                             {"centre", InsideRule::Centre}};

}  // namespace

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
                whole &= readCorners(fields, from, to);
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

}  // namespace corvel::hal::sim::scene_file
