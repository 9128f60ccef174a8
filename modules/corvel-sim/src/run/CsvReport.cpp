#include <fmt/format.h>
#include <fmt/ostream.h>

#include "Reports.hpp"

namespace corvel::tools {

void writeCsv(std::ostream& out, const RunResult& result) {
    out << "time_s,x_cm,y_cm,theta_rad,wheel0_rad_s,wheel1_rad_s,wheel2_rad_s,wheel3_rad_s";
    for (const auto port : result.ports) {
        out << ",port" << static_cast<int>(port);
    }
    out << '\n';
    for (const auto& tick : result.ticks) {
        // Shortest forms that read back as the same values, also for ticks of a microsecond.
        out << fmt::format("{},{},{},{},{},{},{},{}", tick.time, tick.pose.x, tick.pose.y,
                           tick.pose.theta, tick.wheelSpeeds[0], tick.wheelSpeeds[1],
                           tick.wheelSpeeds[2], tick.wheelSpeeds[3]);
        for (const int reading : tick.readings) {
            out << ',' << reading;
        }
        out << '\n';
    }
}

}  // namespace corvel::tools
