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

}  // namespace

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

}  // namespace corvel::hal::sim::scene_file
