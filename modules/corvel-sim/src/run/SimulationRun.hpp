#pragma once

// A deterministic run of a scene under a timeline of motor commands, on a virtual clock, and
// the record of a run that the reports draw from.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corvel/hal/platform/PlatformBridge.hpp"
#include "corvel/hal/sim/DriveProgram.hpp"
#include "corvel/hal/sim/Goal.hpp"
#include "corvel/hal/sim/Scene.hpp"

namespace corvel::tools {

struct RunOptions {
    double dt = 0.05;       // s per tick; the platform steps the world by at most 0.05 s
    double duration = 0.0;  // s
    // Where to write the CSV, row by row as the run goes; empty for none.
    std::string csvPath;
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

// How a run stands against its scene's goal, judged as if the run ended at that moment.
struct GoalJudgement {
    std::string status;  // "met" or "missed"
    std::optional<double> metAt;
    std::string whyMissed;
    std::string description;   // the goal, for people
    double slidSeconds = 0.0;  // how long the robot slid up to the verdict (GoalTracker)
};

struct RunResult {
    std::vector<std::uint8_t> ports;    // simulated ports 0 to 5, ascending
    std::vector<std::uint8_t> skipped;  // simulated ports above 5: analog reads never reach them
    hal::sim::Pose start;
    std::vector<int> startReadings;  // one per port of ports, before the first step; may be empty
    // The run's ticks for the pictures: every one, or for a long run every `stride`-th and the
    // last (see TickLog).
    std::vector<Tick> ticks;
    std::uint64_t steps = 0;  // every step the run made; 0: as many as ticks
    std::size_t stride = 1;   // ticks keeps every stride-th step (1: every step)
    hal::sim::SimWorld finalWorld;
    std::vector<hal::sim::Zone> zones;  // the scene's, drawn in every picture
    std::optional<GoalJudgement> goal;  // none: the scene has no goal
    // Ports 0 to 5 that the program read without a simulated sensor: it got stored values.
    std::vector<std::uint8_t> storedReadPorts;
    double distance = 0.0;          // cm travelled, summed tick by tick
    double wallClockSeconds = 0.0;  // real time the run took
    // The commands the program gave its drivetrain (apply_command), and those that asked a
    // wheel for more than the drive's wheel-speed limit, so that the drive scaled them down.
    std::uint64_t driveCommands = 0;
    std::uint64_t cappedCommands = 0;
    // How many times its limit the most capped command asked (its fastest wheel's speed over
    // the limit), and that limit, rad/s; none while no command was capped.
    std::optional<double> largestCapFactor;
    double capLimit = 0.0;
};

// The steps a run made, whether or not its record kept them all.
inline std::uint64_t stepCount(const RunResult& result) {
    return result.steps != 0 ? result.steps : result.ticks.size();
}

// The robot's path for a picture of many runs: the start and at most `maxPoints` - 1 of the
// record's ticks, evenly spaced, always with the last; cm.
std::vector<std::array<float, 2>> thinnedPath(const RunResult& result, std::size_t maxPoints);

// The ticks a timeline run of `options` takes: its duration in ticks of dt, rounded up to a
// whole number, and at least one. Checks the options: throws std::invalid_argument with a
// message for the user.
long long tickCount(const RunOptions& options);

class Session;

// A run of a scene under a timeline, attached from construction to close() (or destruction).
// run() may be cut short by its `poll`, which it calls every few thousand ticks and which may
// throw; the record of the ticks run so far stays available, and run() goes on from there.
class TimelineRun {
public:
    TimelineRun(const hal::platform::PlatformBridge& bridge, const hal::sim::Scene& scene,
                const hal::sim::DriveProgram& program, const RunOptions& options,
                const std::string& sourceName, std::uint64_t seed = 0);
    ~TimelineRun();
    TimelineRun(const TimelineRun&) = delete;
    TimelineRun& operator=(const TimelineRun&) = delete;

    void run(const std::function<void()>& poll = {});
    bool finished() const { return next_ > ticks_; }
    // The record so far.
    RunResult result() const;
    // Ends the CSV: the file is complete up to the last tick run once this returns, and gets
    // no more rows. Throws std::runtime_error when it could not be written.
    void finishCsv();
    void close();

private:
    void command(double time);

    hal::sim::DriveProgram program_;
    RunOptions options_;
    long long ticks_;
    long long next_ = 1;
    std::unique_ptr<Session> session_;
};

// Runs `scene` (read from `sourceName`) under `program` for options.duration seconds of
// simulated time on this process's platform, one step and one tick per options.dt, writing the
// CSV to options.csvPath as it goes when one is given. The
// platform's simulation state is restored (no world, stepping off, default clock, the stored
// values it had) afterwards.
RunResult runScene(const hal::sim::Scene& scene, const hal::sim::DriveProgram& program,
                   const RunOptions& options, const std::string& sourceName);
// The same on the platform behind `bridge`.
RunResult runScene(const hal::platform::PlatformBridge& bridge, const hal::sim::Scene& scene,
                   const hal::sim::DriveProgram& program, const RunOptions& options,
                   const std::string& sourceName);

}  // namespace corvel::tools
