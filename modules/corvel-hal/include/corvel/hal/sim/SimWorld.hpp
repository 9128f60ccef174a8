#pragma once

// One simulated robot on one rectangular table. The world has no lock of its own: its owner
// (the platform) uses it under one lock at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "corvel/hal/sim/ImperfectionState.hpp"
#include "corvel/hal/sim/Imperfections.hpp"
#include "corvel/hal/sim/Pose.hpp"
#include "corvel/hal/sim/RangerState.hpp"
#include "corvel/hal/sim/SimSensor.hpp"
#include "corvel/hal/sim/TableGeometry.hpp"

namespace corvel::hal::sim {

// 1 selects mecanum (four driven wheels, lateral motion); every other value is differential.
enum class DriveMode : std::uint8_t { Differential = 0, Mecanum = 1 };

// A named value attached to a world; the simulator never reads these lists.
struct NamedValue {
    std::string name;
    float value = 0.0F;
};

// How strong the motors are and how well the tyres grip the table (robot.max_wheel_acceleration_
// rad_per_s2, robot.friction_coefficient; docs/dynamics.md gives the equations). A value of 0
// sets no limit.
struct DriveLimits {
    float maxWheelAcceleration = 0.0F;  // rad/s^2: the most a wheel's speed changes per second
    float frictionCoefficient = 0.0F;   // tyre on table: the body accelerates by at most this x g
};

// The body's own velocity over the table, which limited grip lets lag behind what the wheels
// say. Only a world with a friction coefficient keeps it.
struct BodyVelocity {
    float x = 0.0F;     // m/s, table frame
    float y = 0.0F;     // m/s, table frame
    float turn = 0.0F;  // rad/s, counter-clockwise
};

class ObstacleIndex;
class PaintIndex;

namespace detail {

// An index a world keeps between steps and readings, derived from its table alone: the walls'
// obstacle index and the paint index (see ObstacleIndex.hpp and PaintIndex.hpp in the sources).
// It checks itself against the table on every use, and a copy starts empty, so a copied world
// never shares or trusts another world's index. Defined in the sources (IndexCache.hpp), for
// the two indexes only.
template <class Index>
class IndexCache {
public:
    IndexCache() noexcept;
    ~IndexCache();
    IndexCache(const IndexCache& other) noexcept;
    IndexCache& operator=(const IndexCache& other) noexcept;
    IndexCache(IndexCache&& other) noexcept;
    IndexCache& operator=(IndexCache&& other) noexcept;

    // The index, rebuilt first if it was not built from `table` as it is now.
    Index& current(const TableGeometry& table);

private:
    std::unique_ptr<Index> index_;
};

using ObstacleCache = IndexCache<ObstacleIndex>;
using PaintCache = IndexCache<PaintIndex>;

}  // namespace detail

class SimWorld {
public:
    // Advances the robot by dt seconds; dt <= 0 changes nothing. In a world whose finite but
    // absurd sizes, speeds or frictions overflow float, a wheel speed, wheel angle, yaw rate or
    // pose that would not be finite keeps its last value instead, so the state stays finite.
    void step(float dt);
    // The simulated raw reading (0 to 1023) of the sensor on `port`, or nothing when no
    // simulated sensor answers for it.
    std::optional<std::uint16_t> readAnalog(std::uint8_t port) const;

    // Robot footprint, cm, centred on the body frame's origin (where sensor mounts are measured
    // from).
    float bodyWidth = 0.0F;   // across the heading
    float bodyLength = 0.0F;  // along the heading
    float pivotX = 0.0F;      // body-frame x of the point whose table position `pose` holds
    float pivotY = 0.0F;      // body-frame y of that point
    std::string label;
    // Wheel geometry, m.
    float wheelRadius = 0.0F;
    float trackWidth = 0.0F;  // left to right wheels
    float wheelbase = 0.0F;   // front to rear wheels; mecanum only
    std::vector<NamedValue> namedListA;
    std::vector<NamedValue> namedListB;
    DriveMode driveMode = DriveMode::Differential;
    std::array<std::uint8_t, 2> diffMotor{0, 1};  // motor slot (0 to 3) of the left, right wheel
    std::array<bool, 2> diffInverted{false, false};
    std::array<std::uint8_t, 4> mecanumMotor{0, 1, 2, 3};  // motor slot of wheels 0 to 3
    std::array<bool, 4> mecanumInverted{false, false, false, false};
    float timeConstant = 0.0F;     // s, first-order wheel response
    float viscousFriction = 0.0F;  // 1/s
    float coulombFriction = 0.0F;  // rad/s^2
    TableGeometry table;
    Pose pose;
    std::array<float, 4> motorCommand{0.0F, 0.0F, 0.0F, 0.0F};  // target wheel speed per slot
    std::array<float, 4> wheelSpeed{0.0F, 0.0F, 0.0F, 0.0F};    // rad/s
    std::array<float, 4> wheelAngle{0.0F, 0.0F, 0.0F, 0.0F};    // rad
    float yawRate = 0.0F;                                       // rad/s, from the last step
    std::vector<Pose> poseHistory;  // one pose per step that ran, oldest first
    std::unordered_map<std::uint8_t, SimSensor> sensors;  // by analog port

    // Bound on poseHistory; 0 keeps every pose. With a bound N the history always holds the
    // newest min(N, steps) poses and never more than 2 N: when it reaches 2 N the oldest N
    // are dropped at once, so that a step costs amortised constant time.
    std::size_t poseHistoryLimit = 0;
    // Passes of all steps so far that a wall stopped or deflected into a slide.
    std::uint64_t wallContacts = 0;

    // Motor torque and tyre grip; none: wheels follow their response unlimited, and the body
    // follows the wheels at any speed.
    std::optional<DriveLimits> driveLimits;
    BodyVelocity bodyVelocity;
    // Simulated seconds of the steps in which the tyres could not give the body what the wheels
    // asked of it, so that it slid (always 0 with unlimited grip).
    double slidSeconds = 0.0;

    // How imperfect the robot and its sensors are, as the scene declares it; none: perfect.
    std::optional<Imperfections> imperfections;
    // The run's draws of those imperfections, made by seedImperfections from the run's seed.
    // While it is empty the world steps and reads as a perfect one, whatever it declares.
    std::optional<ImperfectionState> imperfectionState;
    // When the distance sensors with ranger models measure and what they hold between, made by
    // seedImperfections (or, in a world never seeded, by its first step); none: no such sensor.
    std::optional<RangerState> rangerState;

private:
    // Derived from `table` only; not part of the world's record.
    mutable detail::ObstacleCache obstacleCache_;
    mutable detail::PaintCache paintCache_;
};

}  // namespace corvel::hal::sim
