#include "corvel/kinematics/DifferentialDrive.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace corvel::kinematics {
namespace {

// The simulator floors the track width the same way, so that a zero track never divides.
double track(const WheelGeometry& geometry) { return std::max(geometry.trackWidth, 1e-4); }

}  // namespace

DifferentialDrive::DifferentialDrive(std::vector<std::shared_ptr<hal::motor::IMotor>> motors,
                                     const WheelGeometry& geometry)
    : MotorDrive(std::move(motors), 2, geometry) {}

// Each wheel runs at the forward speed less (left) or plus (right) the turn's speed at half
// the track, over the radius.
std::vector<double> DifferentialDrive::inverse_kinematics(
    const foundation::ChassisVelocity& velocity) const {
    const double r = geometry().wheelRadius;
    const double turn = velocity.wz * track(geometry()) * 0.5;
    return {(velocity.vx - turn) / r, (velocity.vx + turn) / r};
}

// vx = r (w0 + w1) / 2 and wz = r (w1 - w0) / track, as the simulator's drive step moves it.
foundation::ChassisVelocity DifferentialDrive::forward_kinematics(
    const std::vector<double>& wheelSpeeds) const {
    if (wheelSpeeds.size() != 2) {
        throw std::invalid_argument("a differential drive has 2 wheels, got " +
                                    std::to_string(wheelSpeeds.size()) + " wheel speeds");
    }
    const double r = geometry().wheelRadius;
    return {r * 0.5 * (wheelSpeeds[0] + wheelSpeeds[1]), 0.0,
            r / track(geometry()) * (wheelSpeeds[1] - wheelSpeeds[0])};
}

}  // namespace corvel::kinematics
