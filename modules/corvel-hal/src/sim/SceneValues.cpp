#include "sim/SceneParts.hpp"

#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace corvel::hal::sim::scene_file {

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

bool readCorners(const Object& fields, std::vector<float>& from, std::vector<float>& to) {
    const auto corner = [](const Node& node) { return node.numbersWithin(2, kPosition); };
    const bool first = fields.read("from_cm", from, corner);
    return fields.read("to_cm", to, corner) && first;
}

double shortest(float value) {
    // from_chars, unlike stod, reads the decimal the same under every locale.
    const std::string decimal = fmt::format("{}", value);
    double nearest = 0.0;
    std::from_chars(decimal.data(), decimal.data() + decimal.size(), nearest);
    return nearest;
}

nlohmann::ordered_json point(float x, float y) { return {shortest(x), shortest(y)}; }

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace corvel::hal::sim::scene_file
