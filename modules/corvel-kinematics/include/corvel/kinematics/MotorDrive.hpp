#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <vector>

#include "corvel/kinematics/IKinematics.hpp"

namespace corvel::kinematics {

// Wheel geometry of a drivetrain, in metres.
struct WheelGeometry {
    double wheelRadius = 0.0;
    double trackWidth = 0.0;  // between the left and right wheels
    double wheelbase = 0.0;   // between the front and rear wheels (mecanum only)
};

// A drivetrain of velocity-controlled motors, one per wheel: everything but the model's own
// inverse and forward kinematics. Plain math over IMotor; it shares its motors with whoever
// created them and keeps them alive.
class MotorDrive : public IKinematics {
public:
    std::size_t wheel_count() const override { return motors_.size(); }
    // Sets each motor to the wheel speed that moves the chassis at `cmd`; when a wheel would
    // exceed the limit, all are scaled by one factor. A drive that cannot strafe ignores vy.
    // `dt` is not used beyond its check: the motors' own controllers track their targets.
    // Throws std::invalid_argument, and leaves the motors as they were, for a non-finite `cmd`,
    // a `cmd` whose wheel speeds overflow a double, or a `dt` below 0 or not finite.
    MotorCommands apply_command(const foundation::ChassisVelocity& cmd, double dt) override;
    foundation::ChassisVelocity estimate_state() const override;
    void hard_stop() override;
    std::vector<hal::motor::IMotor*> motors() const override;
    // Throws std::invalid_argument unless `radPerSecond` is above 0 and at most
    // kLargestWheelSpeed. A drive starts without a limit.
    void set_max_wheel_speed(double radPerSecond) override;
    // Powers the motors open-loop: the wheel that the direction needs most gets
    // `power_percent`, the others proportionally less; only the direction's proportions count,
    // not its size. Throws std::invalid_argument for a percentage outside -100 to 100 or a
    // non-finite direction.
    void apply_power_command(const foundation::ChassisVelocity& direction,
                             int power_percent) override;

    double maxWheelSpeed() const { return maxWheelSpeed_; }
    const WheelGeometry& geometry() const { return geometry_; }

protected:
    // Throws std::invalid_argument for a missing motor, a wheel count other than `wheels`, or a
    // wheel radius that is not a positive finite number.
    MotorDrive(std::vector<std::shared_ptr<hal::motor::IMotor>> motors, std::size_t wheels,
               const WheelGeometry& geometry);

private:
    std::vector<std::shared_ptr<hal::motor::IMotor>> motors_;
    WheelGeometry geometry_;
    double maxWheelSpeed_ = std::numeric_limits<double>::infinity();
};

// The largest wheel-speed limit a drive takes, rad/s: far beyond any motor (about ten million
// rpm), and small enough that the motors' single-precision targets stay finite.
inline constexpr double kLargestWheelSpeed = 1e6;

// `wheelSpeeds` scaled by one factor so that none exceeds `limit` in size, as MotorCommands.
MotorCommands limitWheelSpeeds(std::vector<double> wheelSpeeds, double limit);

}  // namespace corvel::kinematics
