#include "corvel/kinematics/MecanumDrive.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace corvel::kinematics {
namespace {

// Half the sum of wheelbase and track: the lever of each wheel's roller force about the
// centre. Floored as the simulator floors both, so that it never divides by zero.
double lever(const WheelGeometry& geometry) {
    return (std::max(geometry.wheelbase, 1e-4) + std::max(geometry.trackWidth, 1e-4)) * 0.5;
}

}  // namespace

MecanumDrive::MecanumDrive(std::vector<std::shared_ptr<hal::motor::IMotor>> motors,
                           const WheelGeometry& geometry)
    : MotorDrive(std::move(motors), 4, geometry) {}

// The inverse of forward_kinematics: each wheel adds forward, lateral and turning parts with
// the signs of its roller.
std::vector<double> MecanumDrive::inverse_kinematics(
    const foundation::ChassisVelocity& velocity) const {
    const double r = geometry().wheelRadius;
    const double turn = velocity.wz * lever(geometry());
    return {(velocity.vx + velocity.vy - turn) / r, (velocity.vx - velocity.vy + turn) / r,
            (velocity.vx - velocity.vy - turn) / r, (velocity.vx + velocity.vy + turn) / r};
}

// vx = r (w0 + w1 + w2 + w3) / 4, vy = r (w0 - w1 - w2 + w3) / 4 and
// wz = r (-w0 + w1 - w2 + w3) / (4 lever), as the simulator's drive step moves it.
foundation::ChassisVelocity MecanumDrive::forward_kinematics(
    const std::vector<double>& wheelSpeeds) const {
    if (wheelSpeeds.size() != 4) {
        throw std::invalid_argument("a mecanum drive has 4 wheels, got " +
                                    std::to_string(wheelSpeeds.size()) + " wheel speeds");
    }
    const double r = geometry().wheelRadius;
    const auto& w = wheelSpeeds;
    return {(w[0] + w[1] + w[2] + w[3]) * r * 0.25, (w[0] - w[1] - w[2] + w[3]) * r * 0.25,
            (-w[0] + w[1] - w[2] + w[3]) * r / (lever(geometry()) * 4.0)};
}

}  // namespace corvel::kinematics
