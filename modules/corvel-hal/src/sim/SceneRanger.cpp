/*
 * Reads and writes a distance sensor's model from its entry. The model is either a built-in one
 * named by "model", with an optional reference voltage, or a "curve" of the user's own. readRanger
 * returns nothing when none of the model's keys is present. Otherwise it loads the built-in values
 * or the curve first and then applies the optional keys on top. rangerJson writes every field, so
 * that a scene reads back the same whatever the built-in defaults become.
 */
#include "sim/SceneParts.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "corvel/hal/sim/RangerCurves.hpp"

namespace corvel::hal::sim::scene_file {

// readRanger uses these keys to decide whether the entry gives a model at all.
const std::vector<std::string> kRangerKeys{
    "model", "curve", "nothing_raw", "reference_v", "noise_model", "sample_period_s", "beam_deg"};

namespace {

// Raw readings go from 0 to 1023.
constexpr Range kRaw{0.0F, 1023.0F};
constexpr Range kReferenceV{0.0F, 100.0F};      // V
constexpr Range kSamplePeriod{0.0F, 1000.0F};   // s
constexpr Range kBeam{0.0F, 180.0F};            // degrees
// The shortest nonzero sample period; a period of 0 is still accepted.
constexpr float kShortestSamplePeriod = 1e-4F;  // s

// "curve": at least two [cm, raw] points, distances strictly increasing.
std::vector<std::array<float, 2>> readCurve(const Node& node) {
    const auto entries = node.array();
    std::vector<std::array<float, 2>> points;
    bool complete = true;
    for (const auto& entry : entries) {
        complete &= attempt([&] {
            const auto pair = entry.array(2);
            std::array<float, 2> point{};
            // Both halves of a point are attempted before abandoning it, so a bad distance and a
            // bad raw value are each reported.
            bool whole = attempt([&] { point[0] = pair[0].numberWithin(kLength); });
            whole &= attempt([&] { point[1] = pair[1].numberWithin(kRaw); });
            if (!whole) {
                throw json_input::Abandoned{};
            }
            // The negated test also refuses equal distances: [10, 500] followed by [10, 400]
            // fails.
            if (!points.empty() && !(point[0] > points.back()[0])) {
                pair[0].fail(fmt::format(
                    "a curve's distances must increase: {} cm does not come after the point "
                    "before it, at {} cm",
                    point[0], points.back()[0]));
            }
            points.push_back(point);
        });
    }
    // The point count is only judged when every entry was read, so that a bad entry is not also
    // followed by a count message.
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
        // An sd of 0 is what rangerJson writes back as "none".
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
    // Both values are applied together or not at all, so a half-read noise model leaves the
    // ranger's noise as it was.
    if (whole) {
        ranger.noiseSdCm = sd;
        ranger.noiseAtCm = at;
    }
}

}  // namespace

std::optional<RangerModel> readRanger(const Object& fields) {
    // optional(key) turns into a bool through the lambda's return value.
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
            // name is set only for a name that builtInRanger accepts; an unknown name leaves it
            // empty.
            name = written;
        });
    }
    RangerModel ranger;
    if (curveNode) {
        attempt([&] {
            // When both keys are given the error points at the curve, and name stays as the model.
            if (modelNode) {
                curveNode->fail("a curve is its own model: give \"model\" or \"curve\", not both");
            }
            ranger.name = "curve";
            ranger.curve = readCurve(*curveNode);
            // Unless nothing_raw is given, the reading for nothing in range is the curve's last
            // raw value: a curve ending at [80, 90] gives 90.
            ranger.nothingRaw = ranger.curve.back()[1];
        });
    }
    const bool ownCurve = curveNode && !modelNode;
    // Among known names, only the first is taken not to be infra-red.
    const bool infraRed = name && *name != kRangerModelNames[0];
    float reference = 5.0F;
    fields.readIfPresent("reference_v", reference, [&](const Node& value) {
        // The value is refused for a known non-infra-red name, and for an entry without "model",
        // but not for an unknown model name.
        if (!infraRed && (name || !modelNode)) {  // a wrong name is reported already
            value.fail(
                "only the built-in infra-red models take a reference voltage (their curves are "
                "in volts); a curve of your own is in raw values already");
        }
        return positiveWithin(value, kReferenceV, "no voltage could be read against it");
    });
    if (!ownCurve) {
        // Also runs when both keys are given or when neither is, in which case the first built-in
        // model is used; this replaces anything the curve attempt set.
        ranger = *builtInRanger(name.value_or(kRangerModelNames[0]), reference);
    }
    // Read after the built-in load, so that it is not overwritten; it is accepted only for an own
    // curve.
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
        // A period of 5e-5 s is refused, while 0 and 1e-4 are accepted.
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

// A distance sensor's model: its name (or its curve) and everything it reads with, so that a
// scene reads back the same whatever the built-in defaults become.
void rangerJson(const RangerModel& ranger, nlohmann::ordered_json& entry) {
    // The name "curve" marks a model of the user's own.
    if (ranger.name == "curve") {
        auto& curve = entry["curve"] = nlohmann::ordered_json::array();
        for (const auto& [cm, raw] : ranger.curve) {
            curve.push_back(point(cm, raw));
        }
        entry["nothing_raw"] = shortest(ranger.nothingRaw);
    } else {
        entry["model"] = ranger.name;
        // The reference voltage is written only where the reader would take it and only when it is
        // not the reader's default of 5 V.
        if (ranger.name != kRangerModelNames[0] && ranger.referenceV != 5.0F) {
            entry["reference_v"] = shortest(ranger.referenceV);
        }
    }
    // A noise sd of 0 or less is written as "none".
    if (ranger.noiseSdCm > 0.0F) {
        entry["noise_model"] = {{"sd_cm", shortest(ranger.noiseSdCm)},
                                {"at_cm", shortest(ranger.noiseAtCm)}};
    } else {
        entry["noise_model"] = "none";
    }
    entry["sample_period_s"] = shortest(ranger.samplePeriod);
    entry["beam_deg"] = shortest(ranger.beamDeg);
}

}  // namespace corvel::hal::sim::scene_file
