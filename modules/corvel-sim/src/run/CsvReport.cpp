#include <fmt/format.h>
#include <fmt/ostream.h>

#include <string>

#include "Reports.hpp"

namespace corvel::tools {

namespace {

// `text` as one CSV field: quoted, with its quotes doubled, where a comma, quote or line break
// would otherwise split it.
std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return quoted + '"';
}

}  // namespace

void writeCsvHeader(std::ostream& out, const std::vector<std::uint8_t>& ports,
                    const hal::sim::SimWorld& world) {
    out << "time_s,x_cm,y_cm,theta_rad,wheel0_rad_s,wheel1_rad_s,wheel2_rad_s,wheel3_rad_s";
    for (const auto port : ports) {
        std::string column = fmt::format("port{}", port);
        const auto sensor = world.sensors.find(port);
        if (sensor != world.sensors.end() && !sensor->second.label.empty()) {
            column += fmt::format(" ({})", sensor->second.label);
        }
        out << ',' << csvField(column);
    }
    out << ",wall_contacts_in_step\n";
}

void writeCsvRow(std::ostream& out, const Tick& tick) {
    // Shortest forms that read back as the same values, also for ticks of a microsecond.
    out << fmt::format("{},{},{},{},{},{},{},{}", tick.time, tick.pose.x, tick.pose.y,
                       tick.pose.theta, tick.wheelSpeeds[0], tick.wheelSpeeds[1],
                       tick.wheelSpeeds[2], tick.wheelSpeeds[3]);
    for (const int reading : tick.readings) {
        out << ',' << reading;
    }
    out << ',' << tick.stepWallContacts << '\n';
}

void writeCsv(std::ostream& out, const RunResult& result) {
    writeCsvHeader(out, result.ports, result.finalWorld);
    for (const auto& tick : result.ticks) {
        writeCsvRow(out, tick);
    }
}

}  // namespace corvel::tools
