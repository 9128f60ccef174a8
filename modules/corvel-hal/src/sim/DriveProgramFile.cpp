#include <fmt/format.h>

#include "corvel/hal/sim/DriveProgram.hpp"
#include "sim/JsonInput.hpp"

namespace corvel::hal::sim {

using json_input::Node;
using json_input::Object;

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

DriveProgram parseDriveProgram(const std::string& text, const std::string& sourceName) {
    const auto document = json_input::parseDocument(text, sourceName);
    const Object root(Node(document, "", sourceName), {"$schema", "description", "phases"});
    for (const char* text : {"$schema", "description"}) {
        if (const auto node = root.optional(text)) {
            node->string();
        }
    }
    DriveProgram program;
    for (const auto& node : root.required("phases").array()) {
        const Object fields(node, {"duration_s", "motor_speeds_rad_s"});
        DriveProgram::Phase phase;
        // 0 and -1 are the same mistake and get the same message.
        const Node duration = fields.required("duration_s");
        phase.duration = static_cast<double>(duration.number());
        if (!(phase.duration > 0.0)) {
            duration.fail(
                fmt::format("a phase must last longer than 0 s (got {})", phase.duration));
        }
        phase.duration = duration.seconds();
        const auto speeds = fields.required("motor_speeds_rad_s").numbers(4);
        std::copy(speeds.begin(), speeds.end(), phase.motorSpeeds.begin());
        program.phases.push_back(phase);
    }
    return program;
}

DriveProgram loadDriveProgram(const std::string& path) {
    return parseDriveProgram(json_input::readFile(path), path);
}

}  // namespace corvel::hal::sim
