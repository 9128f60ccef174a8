#include "SimulationRun.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "corvel/hal/platform/MockPlatform.hpp"
#include "corvel/sensors/et/ETSensor.hpp"

namespace corvel::tools {
namespace {

using hal::platform::MockPlatform;
using hal::sim::SimWorld;

// Puts the platform back into its initial simulation state, also when a run fails.
class PlatformSession {
public:
    PlatformSession(const hal::sim::Scene& scene, const double* clock) {
        auto& platform = MockPlatform::instance();
        for (int port = 0; port < 6; ++port) {
            platform.setAnalogValue(port, scene.analogValues[static_cast<std::size_t>(port)]);
        }
        platform.attachWorld(std::make_unique<SimWorld>(scene.world));
        platform.setTimeSource([clock] { return *clock; });
        platform.setSimulationEnabled(true);
    }
    ~PlatformSession() { detach(); }
    PlatformSession(const PlatformSession&) = delete;
    PlatformSession& operator=(const PlatformSession&) = delete;

    std::unique_ptr<SimWorld> detach() {
        auto& platform = MockPlatform::instance();
        platform.setSimulationEnabled(false);
        platform.setTimeSource(hal::platform::defaultTimeSource);
        return platform.attachWorld(nullptr);
    }
};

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
                   const RunOptions& options) {
    const long long ticks = tickCount(options);
    RunResult result;
    result.start = scene.world.pose;
    for (const auto& [port, sensor] : scene.world.sensors) {
        (port <= 5 ? result.ports : result.skipped).push_back(port);
    }
    std::sort(result.ports.begin(), result.ports.end());
    std::sort(result.skipped.begin(), result.skipped.end());

    double clock = 0.0;
    PlatformSession session(scene, &clock);
    auto& platform = MockPlatform::instance();
    std::vector<std::unique_ptr<sensors::et::ETSensor>> sensors;
    for (const auto port : result.ports) {
        sensors.push_back(std::make_unique<sensors::et::ETSensor>(port));
    }
    // Only reads step the world. Without a simulated sensor on ports 0 to 5, port 0 is read
    // all the same: the world steps, and the stored value it falls back to is thrown away.
    std::unique_ptr<sensors::et::ETSensor> stepper;
    if (sensors.empty()) {
        stepper = std::make_unique<sensors::et::ETSensor>(0);
    }
    const auto command = [&](double t) {
        platform.withWorld([&](SimWorld& world) { world.motorCommand = program.commandsAt(t); });
    };

    result.ticks.reserve(static_cast<std::size_t>(ticks));
    const auto began = std::chrono::steady_clock::now();
    hal::sim::Pose previous = result.start;
    command(0.0);
    for (long long k = 1; k <= ticks; ++k) {
        clock = tickTime(k, options.dt);
        Tick tick;
        tick.time = clock;
        // The first read steps the world by dt; the others see no time pass.
        for (const auto& sensor : sensors) {
            tick.readings.push_back(sensor->read());
        }
        if (stepper) {
            stepper->read();
        }
        platform.withWorld([&](SimWorld& world) {
            tick.pose = world.pose;
            tick.wheelSpeeds = world.wheelSpeed;
        });
        result.distance += std::hypot(static_cast<double>(tick.pose.x - previous.x),
                                      static_cast<double>(tick.pose.y - previous.y));
        previous = tick.pose;
        result.ticks.push_back(std::move(tick));
        command(clock);  // the commands for the next tick
    }
    result.wallClockSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    sensors.clear();
    stepper.reset();
    result.finalWorld = *session.detach();
    return result;
}

}  // namespace corvel::tools
