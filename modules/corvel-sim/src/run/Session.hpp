#pragma once

// One scene attached to a platform through its bridge and stepped on a clock that the session
// owns: the one run loop behind the corvel-sim command, the Python package and their reports.

#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "GoalTracker.hpp"
#include "SensorView.hpp"
#include "SimulationRun.hpp"
#include "TickLog.hpp"
#include "corvel/hal/platform/PlatformBridge.hpp"
#include "corvel/hal/sim/Scene.hpp"

namespace corvel::tools {

// The session's world is no longer the platform's: it was closed, or a later session
// replaced it.
class SessionDetached : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a stalled program is told to do, after what it did.
inline constexpr const char* kStallAdvice =
    "simulated time only passes in time.sleep(), so a control loop must sleep on every round "
    "(for example time.sleep(0.02); time.sleep(0) lets no time pass)";

// A program kept the platform busy without letting the clock move.
class ProgramStalled : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The longest advance of the clock at once: as many longest ticks as a timeline may have.
// Anything longer could not finish in any reasonable time, nor be recorded.
inline constexpr double kMaxAdvanceSeconds = static_cast<double>(kMaxTicks) * kMaxTick;

// The ticks a session keeps at full resolution when its scene sets no history limit: every one
// of a run up to almost 14 simulated hours of longest ticks, about 100 MB, then the newest.
inline constexpr std::size_t kDefaultKeptTicks = 1'000'000;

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
    // std::invalid_argument, changing nothing, for a non-finite time or one more than
    // kMaxAdvanceSeconds ahead. `poll` is called every few thousand steps of a long advance,
    // and may throw to stop it there (each step taken so far is recorded).
    void advanceTo(double time, const std::function<void()>& poll = {});
    double time() const { return now_; }

    // Target speed of motor slot 0 to 3, or of one wheel (written to its slot, negated when
    // inverted), rad/s. std::out_of_range for a slot or wheel the robot does not have.
    void setMotorCommand(int slot, double radPerSecond);
    void setWheelTarget(int wheel, double radPerSecond);

    hal::platform::BridgeWorldState state() const;
    // The world's reading of `port` now, without stepping; -1 when no simulated sensor
    // answers for it.
    int reading(int port) const;
    std::size_t wheelCount() const;

    const hal::sim::Scene& scene() const { return scene_; }
    // The newest ticks at full resolution, oldest first: as many as the scene's pose history
    // limit or keepTicks says, else up to kDefaultKeptTicks.
    const std::deque<Tick>& ticks() const { return log_.recent(); }
    // Keeps only the newest `count` ticks at full resolution from now on (TickLog::kKeepAll:
    // every one). The pictures' thinned record of the whole run is kept either way.
    void keepTicks(std::size_t count) { log_.keep(count); }
    std::uint64_t tickCount() const { return log_.count(); }
    // The simulated ports 0 to 5 that each tick records, ascending.
    const std::vector<std::uint8_t>& ports() const { return result_.ports; }
    // The record so far, for the reports; its final world is the world as it is now.
    RunResult result() const;
    // The scene's goal judged as if the run ended now; none when the scene has no goal.
    std::optional<GoalJudgement> goal() const;
    // The ports 0 to 5 that reads have answered from the stored values since the session
    // began, having no simulated sensor, ascending.
    std::vector<std::uint8_t> storedReadPorts() const;
    // The same ports as bits (port N is bit N): what a run checks after each of the program's
    // sleeps, without building a list each time.
    std::uint32_t storedReadMask() const;
    // Whether the robot is inside the scene's zone `name` now, by `rule`. Throws
    // std::invalid_argument, naming the zones there are, for a zone the scene does not have.
    bool inZone(const std::string& name, hal::sim::InsideRule rule) const;
    // The CSV of the ticks kept at full resolution.
    void writeCsv(std::ostream& out) const;
    // Writes the CSV to `path` from now on, one row per tick as it is recorded (the header
    // first, then the rows of ticks already recorded and kept). finishCsv() closes it; both
    // throw std::runtime_error when the file cannot be written.
    void streamCsv(const std::string& path);
    void finishCsv();
    // Real time that runs took, for the summary's speed.
    void addWallClock(double seconds) { result_.wallClockSeconds += seconds; }
    // One command that the robot's drivetrain carried out; `cappedBy`: it asked for this many
    // times the drive's wheel-speed limit `limit` (rad/s) and was scaled down. For the record.
    void countDriveCommand(std::optional<double> cappedBy, double limit);

    // While watching, an operation that counts as a program's activity (a motor command,
    // or a look at the clock through note()) throws ProgramStalled once `limit` of them
    // happened without the clock moving. Analog reads count too: advanceTo() throws it when
    // they and the rest came to more than `limit` since the clock last moved, and
    // activityExceeded() tells a watcher of a program that only reads and never advances.
    void watch(bool on, std::uint64_t limit);
    void note();
    // Whether the program's activity since the clock last moved exceeds the limit; once it
    // has, the session counts as stalled.
    bool activityExceeded();
    // Whether the session was stalled since watching began: once it has, every further
    // note() throws ProgramStalled again.
    bool stalled() const { return stalled_; }
    // Real seconds that the platform has spent answering analog reads since the session
    // began: the simulator's time, which a program that reads an expensive sensor is not to
    // be blamed for.
    double readSeconds() const;

    // Restarts the platform's noise stream (the stored values' noise) from `seed`.
    void seedNoise(std::uint32_t seed) { bridge_.seedNoise(seed); }
    // How late the program's next sleep wakes, s (0 unless the scene declares it).
    double sleepLateness();

    bool attached() const;
    void close();

    // Each simulated sensor on ports 0 to 5 (ascending, as ports() lists them) as the robot
    // is now: its reading and how far its ray sees.
    std::vector<SensorView> sensorView() const;
    // Puts the robot down at `pose` (cm, rad) with its wheels stopped and no motor commanded,
    // as a hand lifting it would; the clock does not move, and the distance travelled does
    // not count the jump. Throws std::invalid_argument, changing nothing, for a pose that is
    // not finite, off the table, or where the footprint would overlap a wall or the table's
    // edge.
    void placeRobot(const hal::sim::Pose& pose);

private:
    static double clock(void* self);
    void requireAttached() const;
    void recordTick();
    std::uint64_t analogReads() const;
    // Whether the program's activity, with the platform's analog reads at `reads`, is beyond
    // the limit since the clock last moved.
    bool exceeds(std::uint64_t reads) const;
    [[noreturn]] void stall();

    const hal::platform::PlatformBridge& bridge_;
    hal::sim::Scene scene_;
    std::uint64_t id_ = 0;
    bool closed_ = false;
    double now_ = 0.0;
    RunResult result_;  // all but the ticks, which the log holds
    TickLog log_;
    std::optional<GoalTracker> goalTracker_;
    // The stored-value reads as last seen, kept for a closed session's record.
    mutable std::uint32_t storedReads_ = 0;
    std::unique_ptr<std::ofstream> csv_;
    std::string csvPath_;
    hal::sim::Pose previous_;
    hal::platform::BridgeWorldState last_{};  // after the last step
    bool watching_ = false;
    std::uint64_t stallLimit_ = 0;
    std::uint64_t sinceClockMoved_ = 0;
    std::uint64_t readsWhenClockMoved_ = 0;  // the platform's analog reads then
    bool stalled_ = false;
    std::vector<hal::sim::TableElement> obstacles_;  // the table's, for the sensors' rays
};

}  // namespace corvel::tools
