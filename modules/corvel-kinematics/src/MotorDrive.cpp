#include "corvel/kinematics/MotorDrive.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace corvel::kinematics {
namespace {

bool isFinite(const foundation::ChassisVelocity& v) {
    return std::isfinite(v.vx) && std::isfinite(v.vy) && std::isfinite(v.wz);
}

bool allFinite(const std::vector<double>& values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// The shortest form that reads back as the same double: 1e+308 and 1e-10 as such, not as
// 100000...0.000000 and 0.000000.
std::string shown(double value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

std::string describe(const foundation::ChassisVelocity& v) {
    return "(vx=" + shown(v.vx) + ", vy=" + shown(v.vy) + ", wz=" + shown(v.wz) + ")";
}

}  // namespace

MotorCommands limitWheelSpeeds(std::vector<double> wheelSpeeds, double limit) {
    double largest = 0.0;
    for (const double speed : wheelSpeeds) {
        largest = std::max(largest, std::fabs(speed));
    }
    MotorCommands commands;
    if (largest > limit) {
        const double scale = limit / largest;
        for (double& speed : wheelSpeeds) {
            speed *= scale;
        }
        // A speed over the limit by no more than single-precision rounding (0.6 m/s on wheels
        // of 0.03F m is 20.0000004 rad/s) asked for the limit itself: brought to it, not
        // capped.
        if (largest > limit * (1.0 + 1e-6)) {
            commands.saturated = true;
            commands.scale = static_cast<float>(scale);
        }
    }
    commands.wheelSpeeds = std::move(wheelSpeeds);
    return commands;
}

MotorDrive::MotorDrive(std::vector<std::shared_ptr<hal::motor::IMotor>> motors, std::size_t wheels,
                       const WheelGeometry& geometry)
    : motors_(std::move(motors)), geometry_(geometry) {
    if (motors_.size() != wheels) {
        throw std::invalid_argument("this drive has " + std::to_string(wheels) + " wheels, but " +
                                    std::to_string(motors_.size()) + " motors were given");
    }
    for (std::size_t i = 0; i < motors_.size(); ++i) {
        if (!motors_[i]) {
            throw std::invalid_argument("wheel " + std::to_string(i) + " has no motor");
        }
    }
    if (!(geometry.wheelRadius > 0.0) || !std::isfinite(geometry.wheelRadius)) {
        throw std::invalid_argument("the wheel radius must be a positive number of metres, got " +
                                    std::to_string(geometry.wheelRadius));
    }
    if (!std::isfinite(geometry.trackWidth) || !std::isfinite(geometry.wheelbase)) {
        throw std::invalid_argument("the track width and wheelbase must be finite");
    }
}

MotorCommands MotorDrive::apply_command(const foundation::ChassisVelocity& cmd, double dt) {
    if (!isFinite(cmd)) {
        throw std::invalid_argument("the commanded velocity must be finite, got " + describe(cmd));
    }
    if (!(dt >= 0.0) || !std::isfinite(dt)) {
        throw std::invalid_argument("dt must be a finite number of seconds, 0 or more, got " +
                                    shown(dt));
    }
    std::vector<double> wheelSpeeds = inverse_kinematics(cmd);
    if (!allFinite(wheelSpeeds)) {
        throw std::invalid_argument("the commanded velocity " + describe(cmd) +
                                    " is too large: its wheel speeds overflow");
    }
    MotorCommands commands = limitWheelSpeeds(std::move(wheelSpeeds), maxWheelSpeed_);
    for (std::size_t i = 0; i < motors_.size(); ++i) {
        motors_[i]->setVelocity(commands.wheelSpeeds[i]);
    }
    return commands;
}

foundation::ChassisVelocity MotorDrive::estimate_state() const {
    std::vector<double> measured;
    measured.reserve(motors_.size());
    for (const auto& motor : motors_) {
        measured.push_back(motor->velocity());
    }
    return forward_kinematics(measured);
}

void MotorDrive::hard_stop() {
    for (const auto& motor : motors_) {
        motor->brake();
    }
}

std::vector<hal::motor::IMotor*> MotorDrive::motors() const {
    std::vector<hal::motor::IMotor*> pointers;
    pointers.reserve(motors_.size());
    for (const auto& motor : motors_) {
        pointers.push_back(motor.get());
    }
    return pointers;
}

void MotorDrive::set_max_wheel_speed(double radPerSecond) {
    // An infinite limit would let any command through to motors that cannot take it.
    if (!(radPerSecond > 0.0) || !std::isfinite(radPerSecond)) {
        throw std::invalid_argument(
            "the largest wheel speed must be a finite number of rad/s above 0, got " +
            shown(radPerSecond));
    }
    if (radPerSecond > kLargestWheelSpeed) {
        throw std::invalid_argument("the largest wheel speed must be at most " +
                                    shown(kLargestWheelSpeed) +
                                    " rad/s (about ten million rpm), got " + shown(radPerSecond));
    }
    maxWheelSpeed_ = radPerSecond;
}

void MotorDrive::apply_power_command(const foundation::ChassisVelocity& direction,
                                     int power_percent) {
    if (power_percent < -100 || power_percent > 100) {
        throw std::invalid_argument("power_percent must be -100 to 100, got " +
                                    std::to_string(power_percent));
    }
    if (!isFinite(direction)) {
        throw std::invalid_argument("the direction must be finite, got " + describe(direction));
    }
    // Only the wheels' proportions matter: the wheel the direction needs most gets the whole
    // power, and a direction of zero stops every wheel. The direction is scaled to parts of at
    // most 1 first, so that a huge one (1e307) drives as 1 does instead of overflowing, and a
    // tiny one as well.
    const double scale =
        std::max({std::fabs(direction.vx), std::fabs(direction.vy), std::fabs(direction.wz)});
    const foundation::ChassisVelocity unit =
        scale > 0.0 ? foundation::ChassisVelocity{direction.vx / scale, direction.vy / scale,
                                                  direction.wz / scale}
                    : direction;
    const std::vector<double> wheels = inverse_kinematics(unit);
    if (!allFinite(wheels)) {
        throw std::invalid_argument("the direction " + describe(direction) +
                                    " gives wheel speeds this drive's geometry cannot compute");
    }
    double largest = 0.0;
    for (const double speed : wheels) {
        largest = std::max(largest, std::fabs(speed));
    }
    for (std::size_t i = 0; i < motors_.size(); ++i) {
        const double share = largest > 0.0 ? wheels[i] / largest : 0.0;
        motors_[i]->setPower(static_cast<int>(std::lround(share * power_percent)));
    }
}

}  // namespace corvel::kinematics
