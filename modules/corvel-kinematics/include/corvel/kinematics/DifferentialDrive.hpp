#pragma once

#include "corvel/kinematics/MotorDrive.hpp"

namespace corvel::kinematics {

// Two driven wheels on one axle: wheel 0 left, wheel 1 right, both positive forward. Wheel 1
// faster than wheel 0 turns the robot counter-clockwise. It cannot strafe: a vy is ignored.
class DifferentialDrive : public MotorDrive {
public:
    // Motors in wheel order: left, right.
    DifferentialDrive(std::vector<std::shared_ptr<hal::motor::IMotor>> motors,
                      const WheelGeometry& geometry);

    bool supports_lateral_motion() const override { return false; }
    std::vector<double> inverse_kinematics(
        const foundation::ChassisVelocity& velocity) const override;
    foundation::ChassisVelocity forward_kinematics(
        const std::vector<double>& wheelSpeeds) const override;
};

}  // namespace corvel::kinematics
