#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "corvel/hal/sim/DriveProgram.hpp"
#include "sim/JsonInput.hpp"

namespace corvel::hal::sim {

using json_input::attempt;
using json_input::Node;
using json_input::Object;
using json_input::Range;

double DriveProgram::duration() const {
    double total = 0.0;
    for (const auto& phase : phases) {
        total += phase.duration;
    }
    return total;
}

std::array<float, 4> DriveProgram::commandsAt(double t) const {
    double start = 0.0;
    for (const auto& phase : phases) {
        if (t >= start && t < start + phase.duration) {
            return phase.motorSpeeds;
        }
        start += phase.duration;
    }
    return {};
}

namespace {

// Bounds on a program's numbers: beyond any real run (a run takes at most 10 000 000 ticks of
// at most 0.05 s) and any real motor, yet small enough that a program's total length and the
// wheels' travel stay finite. docs/program-format.md states them.
constexpr double kLongestPhase = 1e6;              // s
constexpr Range kMotorSpeed{-10000.0F, 10000.0F};  // rad/s

DriveProgram::Phase readPhase(const Node& node) {
    const Object fields(node, {"duration_s", "motor_speeds_rad_s"});
    DriveProgram::Phase phase;
    attempt([&] {
        // A duration is kept as the double it was written as: 1e-300 s is short, but not 0.
        const Node duration = fields.required("duration_s");
        const double seconds = duration.real();
        // 0 and -1 are the same mistake and get the same message.
        if (!(seconds > 0.0)) {
            duration.fail(
                fmt::format("a phase must last longer than 0 s (got {})", duration.written()));
        }
        if (seconds > kLongestPhase) {
            duration.fail(fmt::format("a phase must last at most {:.10g} s (got {})", kLongestPhase,
                                      duration.written()));
        }
        phase.duration = seconds;
    });
    attempt([&] {
        const auto speeds = fields.required("motor_speeds_rad_s").numbersWithin(4, kMotorSpeed);
        std::copy(speeds.begin(), speeds.end(), phase.motorSpeeds.begin());
    });
    return phase;
}

void readProgram(const Node& node, DriveProgram& program) {
    const Object root(node, {"$schema", "description", "phases"});
    std::string text;  // for editors and people
    for (const char* key : {"$schema", "description"}) {
        root.readIfPresent(key, text, &Node::string);
    }
    for (const auto& phase : root.required("phases").array()) {
        attempt([&] { program.phases.push_back(readPhase(phase)); });
    }
}

}  // namespace

DriveProgram parseDriveProgram(const std::string& text, const std::string& sourceName) {
    json_input::Problems problems(sourceName);
    const auto document = json_input::parseDocument(text, problems);
    DriveProgram program;
    attempt([&] { readProgram(Node(document, "", problems), program); });
    problems.throwIfAny();
    return program;
}

DriveProgram loadDriveProgram(const std::string& path) {
    return parseDriveProgram(json_input::readFile(path), path);
}

}  // namespace corvel::hal::sim
