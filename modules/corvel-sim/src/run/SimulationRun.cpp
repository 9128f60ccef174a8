#include "SimulationRun.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "Session.hpp"
#include "corvel/hal/platform/PlatformBridge.hpp"

namespace corvel::tools {
namespace {

// The time after k ticks of dt: the double nearest to the decimal a person expects (0.15, not
// the 0.15000000000000002 that 3 * 0.05 gives), so that the clock, the program's phase
// boundaries and the CSV agree on times that print short. Fifteen significant digits move it
// by far less than a tick (there are at most kMaxTicks), so it still grows by dt each tick.
double tickTime(long long k, double dt) {
    const std::string decimal = fmt::format("{:.15g}", static_cast<double>(k) * dt);
    return std::strtod(decimal.c_str(), nullptr);
}

}  // namespace

long long tickCount(const RunOptions& options) {
    if (!(options.dt > 0.0) || options.dt > kMaxTick) {
        throw std::invalid_argument(fmt::format(
            "--dt must be more than 0 and at most {} s (the platform never steps the world by "
            "more per read), got {}",
            kMaxTick, options.dt));
    }
    if (!(options.duration > 0.0) || !std::isfinite(options.duration)) {
        throw std::invalid_argument(fmt::format(
            "--duration must be a positive number of seconds, got {}", options.duration));
    }
    // A duration that is not a whole number of ticks is rounded up to the next one.
    const double ticks = std::ceil(options.duration / options.dt - 1e-9);
    if (ticks > static_cast<double>(kMaxTicks)) {
        // Compact: 1e+300, not three hundred digits.
        const std::string count = !std::isfinite(ticks) ? std::string("more than 1e+308")
                                  : ticks < 1e15        ? fmt::format("{:.0f}", ticks)
                                                        : fmt::format("{:.3g}", ticks);
        throw std::invalid_argument(
            fmt::format("{} s in ticks of {} s would take {} ticks; at most {} are allowed",
                        options.duration, options.dt, count, kMaxTicks));
    }
    return static_cast<long long>(ticks);
}

RunResult runScene(const hal::sim::Scene& scene, const hal::sim::DriveProgram& program,
                   const RunOptions& options, const std::string& sourceName) {
    return runScene(hal::platform::platformBridge(), scene, program, options, sourceName);
}

RunResult runScene(const hal::platform::PlatformBridge& bridge, const hal::sim::Scene& scene,
                   const hal::sim::DriveProgram& program, const RunOptions& options,
                   const std::string& sourceName) {
    const long long ticks = tickCount(options);
    Session session(bridge, scene, sourceName);
    const auto command = [&](double t) {
        const auto commands = program.commandsAt(t);
        for (std::size_t slot = 0; slot < commands.size(); ++slot) {
            session.setMotorCommand(static_cast<int>(slot), commands[slot]);
        }
    };
    const auto began = std::chrono::steady_clock::now();
    command(0.0);
    for (long long k = 1; k <= ticks; ++k) {
        const double time = tickTime(k, options.dt);
        session.advanceTo(time);
        command(time);  // the commands for the next tick
    }
    session.addWallClock(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    RunResult result = session.result();
    session.close();
    return result;
}

}  // namespace corvel::tools
