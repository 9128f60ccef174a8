#pragma once

// A deterministic run of a scene under a timeline of motor commands, on a virtual clock, and
// the record of a run that the reports draw from.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "corvel/hal/platform/PlatformBridge.hpp"
#include "corvel/hal/sim/DriveProgram.hpp"
#include "corvel/hal/sim/Scene.hpp"

namespace corvel::tools {

struct RunOptions {
    double dt = 0.05;       // s per tick; the platform steps the world by at most 0.05 s
    double duration = 0.0;  // s
};

// The longest tick: the platform never steps a world by more than this per read.
inline constexpr double kMaxTick = 0.05;
inline constexpr long long kMaxTicks = 10'000'000;

struct Tick {
    double time = 0.0;  // s since the start
    hal::sim::Pose pose;
    std::array<float, 4> wheelSpeeds{};
    std::vector<int> readings;       // one per port of RunResult::ports, read after the step
    std::uint64_t wallContacts = 0;  // the world's count of collisions with walls so far
};

struct RunResult {
    std::vector<std::uint8_t> ports;    // simulated ports 0 to 5, ascending
    std::vector<std::uint8_t> skipped;  // simulated ports above 5: analog reads never reach them
    hal::sim::Pose start;
    std::vector<int> startReadings;  // one per port of ports, before the first step; may be empty
    std::vector<Tick> ticks;
    std::uint64_t steps = 0;  // every step the run made; 0: as many as ticks
    std::size_t stride = 1;   // ticks keeps every stride-th step (1: every step)
    hal::sim::SimWorld finalWorld;
    double distance = 0.0;          // cm travelled, summed tick by tick
    double wallClockSeconds = 0.0;  // real time the run took
};

// Checks the options: throws std::invalid_argument with a message for the user.
long long tickCount(const RunOptions& options);

// Runs `scene` (read from `sourceName`) under `program` for options.duration seconds of
// simulated time on this process's platform, one step and one tick per options.dt. The
// platform's simulation state is restored (no world, stepping off, default clock, the stored
// values it had) afterwards.
RunResult runScene(const hal::sim::Scene& scene, const hal::sim::DriveProgram& program,
                   const RunOptions& options, const std::string& sourceName);
// The same on the platform behind `bridge`.
RunResult runScene(const hal::platform::PlatformBridge& bridge, const hal::sim::Scene& scene,
                   const hal::sim::DriveProgram& program, const RunOptions& options,
                   const std::string& sourceName);

}  // namespace corvel::tools
