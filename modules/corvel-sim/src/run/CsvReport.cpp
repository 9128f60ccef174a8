#include <fmt/format.h>
#include <fmt/ostream.h>

#include "Reports.hpp"

namespace corvel::tools {

void writeCsvHeader(std::ostream& out, const std::vector<std::uint8_t>& ports) {
    out << "time_s,x_cm,y_cm,theta_rad,wheel0_rad_s,wheel1_rad_s,wheel2_rad_s,wheel3_rad_s";
    for (const auto port : ports) {
        out << ",port" << static_cast<int>(port);
    }
    out << '\n';
}

void writeCsvRow(std::ostream& out, const Tick& tick) {
    // Shortest forms that read back as the same values, also for ticks of a microsecond.
    out << fmt::format("{},{},{},{},{},{},{},{}", tick.time, tick.pose.x, tick.pose.y,
                       tick.pose.theta, tick.wheelSpeeds[0], tick.wheelSpeeds[1],
                       tick.wheelSpeeds[2], tick.wheelSpeeds[3]);
    for (const int reading : tick.readings) {
        out << ',' << reading;
    }
    out << '\n';
}

void writeCsv(std::ostream& out, const RunResult& result) {
    writeCsvHeader(out, result.ports);
    for (const auto& tick : result.ticks) {
        writeCsvRow(out, tick);
    }
}

}  // namespace corvel::tools
