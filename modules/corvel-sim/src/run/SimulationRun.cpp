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

std::vector<std::array<float, 2>> thinnedPath(const RunResult& result, std::size_t maxPoints) {
    std::vector<std::array<float, 2>> path{{result.start.x, result.start.y}};
    const std::size_t ticks = result.ticks.size();
    const std::size_t room = std::min(std::max<std::size_t>(maxPoints, 2) - 1, ticks);
    for (std::size_t i = 1; i <= room; ++i) {
        // The i-th of `room` evenly spaced ticks, the last one last: every tick when they fit.
        const auto& pose = result.ticks[(i * ticks + room - 1) / room - 1].pose;
        path.push_back({pose.x, pose.y});
    }
    return path;
}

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
    // A duration that is not a whole number of ticks is rounded up to the next one, and any
    // positive duration runs at least one: less than a billionth of a tick, which the rounding
    // forgives where a duration is a whole number of ticks but for the arithmetic, is not none.
    const double ticks = std::max(1.0, std::ceil(options.duration / options.dt - 1e-9));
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

TimelineRun::TimelineRun(const hal::platform::PlatformBridge& bridge, const hal::sim::Scene& scene,
                         const hal::sim::DriveProgram& program, const RunOptions& options,
                         const std::string& sourceName, std::uint64_t seed)
    : program_(program), options_(options), ticks_(tickCount(options)) {
    session_ = std::make_unique<Session>(bridge, scene, sourceName, seed);
    // The reports draw from the session's thinned record and the CSV is written as the run
    // goes, so no tick needs keeping at full resolution.
    session_->keepTicks(0);
    if (!options_.csvPath.empty()) {
        session_->streamCsv(options_.csvPath);
    }
    command(0.0);
}

TimelineRun::~TimelineRun() = default;

void TimelineRun::command(double time) {
    const auto commands = program_.commandsAt(time);
    for (std::size_t slot = 0; slot < commands.size(); ++slot) {
        session_->setMotorCommand(static_cast<int>(slot), commands[slot]);
    }
}

void TimelineRun::run(const std::function<void()>& poll) {
    const auto began = std::chrono::steady_clock::now();
    const auto addWallClock = [&] {
        session_->addWallClock(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    };
    try {
        while (next_ <= ticks_) {
            const double time = tickTime(next_, options_.dt);
            session_->advanceTo(time);
            command(time);  // the commands for the next tick
            ++next_;
            if (poll && next_ % 4096 == 0) {
                poll();
            }
        }
    } catch (...) {
        addWallClock();
        throw;
    }
    addWallClock();
}

RunResult TimelineRun::result() const { return session_->result(); }

void TimelineRun::finishCsv() { session_->finishCsv(); }

void TimelineRun::close() { session_->close(); }

RunResult runScene(const hal::platform::PlatformBridge& bridge, const hal::sim::Scene& scene,
                   const hal::sim::DriveProgram& program, const RunOptions& options,
                   const std::string& sourceName) {
    TimelineRun run(bridge, scene, program, options, sourceName);
    run.run();
    run.finishCsv();
    RunResult result = run.result();
    run.close();
    return result;
}

}  // namespace corvel::tools
