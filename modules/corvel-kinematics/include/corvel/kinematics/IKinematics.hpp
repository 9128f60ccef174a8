#pragma once

#include <cstddef>
#include <vector>

#include "corvel/foundation/ChassisVelocity.hpp"
#include "corvel/hal/motor/IMotor.hpp"
#include "corvel/kinematics/MotorCommands.hpp"

namespace corvel::kinematics {

// A drivetrain model: turns a commanded chassis velocity into motor commands, estimates the
// chassis velocity back from its motors, and manages the motors it drives.
//
// The order of the virtual functions is part of the binary interface shared with the modules
// that implement it; append, never reorder.
struct IKinematics {
    virtual ~IKinematics() = default;

    // Number of driven wheels.
    virtual std::size_t wheel_count() const = 0;
    // Commands the motors to move the chassis at `cmd` for the next `dt` seconds, and returns
    // what was commanded.
    virtual MotorCommands apply_command(const foundation::ChassisVelocity& cmd, double dt) = 0;
    // The chassis velocity estimated from the motors' measured speeds.
    virtual foundation::ChassisVelocity estimate_state() const = 0;
    // Stops every motor at once.
    virtual void hard_stop() = 0;
    // Whether the drivetrain can move sideways (a non-zero vy).
    virtual bool supports_lateral_motion() const = 0;
    // Wheel speeds (rad/s) that move the chassis at `velocity`.
    virtual std::vector<double> inverse_kinematics(
        const foundation::ChassisVelocity& velocity) const = 0;
    // Chassis velocity that the given wheel speeds (rad/s) produce.
    virtual foundation::ChassisVelocity forward_kinematics(
        const std::vector<double>& wheelSpeeds) const = 0;
    // The motors, in wheel order. The pointers do not own them.
    virtual std::vector<hal::motor::IMotor*> motors() const = 0;
    // Largest wheel speed (rad/s) that apply_command may ask for; faster commands are scaled.
    virtual void set_max_wheel_speed(double radPerSecond) = 0;
    // Drives the motors open-loop at `power_percent` (-100 to 100), mixing them so that the
    // chassis moves in the direction of `direction`.
    virtual void apply_power_command(const foundation::ChassisVelocity& direction,
                                     int power_percent) = 0;
};

}  // namespace corvel::kinematics
