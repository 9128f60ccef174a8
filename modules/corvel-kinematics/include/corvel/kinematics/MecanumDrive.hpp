#pragma once

#include "corvel/kinematics/MotorDrive.hpp"

namespace corvel::kinematics {

// Four mecanum wheels, all positive forward: wheels 1 and 3 forward with 0 and 2 backward turn
// the robot counter-clockwise; wheels 0 and 3 forward with 1 and 2 backward move it towards
// its left (+y).
class MecanumDrive : public MotorDrive {
public:
    // Motors in wheel order 0 to 3.
    MecanumDrive(std::vector<std::shared_ptr<hal::motor::IMotor>> motors,
                 const WheelGeometry& geometry);

    bool supports_lateral_motion() const override { return true; }
    std::vector<double> inverse_kinematics(
        const foundation::ChassisVelocity& velocity) const override;
    foundation::ChassisVelocity forward_kinematics(
        const std::vector<double>& wheelSpeeds) const override;
};

}  // namespace corvel::kinematics
