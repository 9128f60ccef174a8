#pragma once

// One scene attached to a platform through its bridge and stepped on a clock that the session
// owns: the one run loop behind the corvel-sim command, the Python package and their reports.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "SimulationRun.hpp"
#include "corvel/hal/platform/PlatformBridge.hpp"
#include "corvel/hal/sim/Scene.hpp"

namespace corvel::tools {

// The session's world is no longer the platform's: it was closed, or a later session
// replaced it.
class SessionDetached : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A program kept the platform busy without letting the clock move.
class ProgramStalled : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Session {
public:
    // Attaches `scene` with the clock at 0, replacing whatever the platform had attached; the
    // scene's imperfections are drawn from `seed`. Throws hal::sim::SceneError with the
    // loader's message when the platform refuses it (nothing is attached then).
    Session(const hal::platform::PlatformBridge& bridge, const hal::sim::Scene& scene,
            const std::string& sourceName, std::uint64_t seed = 0);
    // Detaches the world if it is still this session's.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Moves the clock forward to `time` s, stepping the world at most maxTick at a time and
    // recording one tick per step; a time not after the clock changes nothing. Throws
    // std::invalid_argument for a non-finite time.
    void advanceTo(double time);
    double time() const { return now_; }

    // Target speed of motor slot 0 to 3, or of one wheel (written to its slot, negated when
    // inverted), rad/s. std::out_of_range for a slot or wheel the robot does not have.
    void setMotorCommand(int slot, double radPerSecond);
    void setWheelTarget(int wheel, double radPerSecond);

    hal::platform::BridgeWorldState state() const;
    // The world's reading of `port` now, without stepping; -1 when no simulated sensor
    // answers for it.
    int reading(int port) const;
    // The world's pose history, oldest first.
    std::vector<hal::sim::Pose> history() const;
    std::size_t wheelCount() const;

    const hal::sim::Scene& scene() const { return scene_; }
    const std::vector<Tick>& ticks() const { return result_.ticks; }
    // The simulated ports 0 to 5 that each tick records, ascending.
    const std::vector<std::uint8_t>& ports() const { return result_.ports; }
    // The record so far, for the reports; its final world is the world as it is now.
    RunResult result() const;
    // Real time that runs took, for the summary's speed.
    void addWallClock(double seconds) { result_.wallClockSeconds += seconds; }

    // While watching, an operation that counts as a program's activity (a motor command,
    // or a look at the clock through note()) throws ProgramStalled once `limit` of them
    // happened without the clock moving.
    void watch(bool on, std::uint64_t limit);
    void note();

    // Restarts the platform's noise stream (the stored values' noise) from `seed`.
    void seedNoise(std::uint32_t seed) { bridge_.seedNoise(seed); }
    // How late the program's next sleep wakes, s (0 unless the scene declares it).
    double sleepLateness();

    bool attached() const;
    void close();

private:
    static double clock(void* self);
    void requireAttached() const;
    void recordTick();

    const hal::platform::PlatformBridge& bridge_;
    hal::sim::Scene scene_;
    std::uint64_t id_ = 0;
    bool closed_ = false;
    double now_ = 0.0;
    RunResult result_;
    hal::sim::Pose previous_;
    hal::platform::BridgeWorldState last_{};  // after the last step
    bool watching_ = false;
    std::uint64_t stallLimit_ = 0;
    std::uint64_t sinceClockMoved_ = 0;
};

}  // namespace corvel::tools
