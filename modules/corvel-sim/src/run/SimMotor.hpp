#pragma once

// The motors of a simulated robot, and its drivetrain built from them.

#include <memory>

#include "Session.hpp"
#include "corvel/hal/motor/IMotor.hpp"
#include "corvel/kinematics/MotorDrive.hpp"

namespace corvel::tools {

// The motor of one wheel of a session's robot: its target goes to the motor slot that drives
// the wheel (negated where the scene inverts it, so the wheel itself turns at the target), and
// its measured speed is the simulated wheel's. It keeps its session alive.
class SimMotor : public hal::motor::IMotor {
public:
    // Throws std::out_of_range for a wheel the robot does not have, and
    // std::invalid_argument for a maximum speed that is not above 0 and finite.
    SimMotor(std::shared_ptr<Session> session, int wheel, double maxSpeed);

    void setVelocity(double radPerSecond) override;
    // `percent` of the maximum speed, -100 to 100 (std::invalid_argument otherwise).
    void setPower(int percent) override;
    double velocity() const override;
    // Sets the target to 0: the simulated wheel then slows as its response and friction say.
    void brake() override;

    int wheel() const { return wheel_; }
    double maxSpeed() const { return maxSpeed_; }

private:
    std::shared_ptr<Session> session_;
    int wheel_;
    double maxSpeed_;
};

// The drivetrain of the session's robot (differential or mecanum, with the scene's wheel
// geometry) over one SimMotor per wheel, limited to `maxWheelSpeed`. Throws
// std::invalid_argument when the scene's robot cannot be driven (a wheel radius of 0).
std::shared_ptr<kinematics::MotorDrive> makeSimDrive(const std::shared_ptr<Session>& session,
                                                     double maxWheelSpeed);

}  // namespace corvel::tools
