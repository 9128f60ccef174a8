#pragma once

// The motors of a simulated robot, and its drivetrain built from them.

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Session.hpp"
#include "corvel/hal/motor/IMotor.hpp"
#include "corvel/kinematics/DifferentialDrive.hpp"
#include "corvel/kinematics/MecanumDrive.hpp"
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

    // std::invalid_argument for a speed that is not finite or beyond kLargestWheelSpeed either
    // way.
    void setVelocity(double radPerSecond) override;
    // `percent` of the maximum speed, -100 to 100 (std::invalid_argument otherwise).
    void setPower(int percent) override;
    double velocity() const override;
    // Sets the target to 0: the simulated wheel then slows as its response and friction say.
    void brake() override;

    int wheel() const { return wheel_; }
    double maxSpeed() const { return maxSpeed_; }
    // What full power means from now on; std::invalid_argument as the constructor's.
    void setMaxSpeed(double maxSpeed);

private:
    std::shared_ptr<Session> session_;
    int wheel_;
    double maxSpeed_;
};

// A drivetrain (`Base`: DifferentialDrive or MecanumDrive) of a session's robot that counts
// each command it carries out on the session, with how many times the wheel-speed limit it
// asked for when it had to be scaled down. The robot's drive stays what it is: the count lives
// here, beside the simulated motors, not in the drivetrain's interface.
template <class Base>
class SimDrive : public Base {
public:
    SimDrive(std::shared_ptr<Session> session,
             std::vector<std::shared_ptr<hal::motor::IMotor>> motors,
             const kinematics::WheelGeometry& geometry)
        : Base(std::move(motors), geometry), session_(std::move(session)) {}

    kinematics::MotorCommands apply_command(const foundation::ChassisVelocity& cmd,
                                            double dt) override {
        kinematics::MotorCommands commands = Base::apply_command(cmd, dt);
        std::optional<double> cappedBy;
        if (commands.saturated) {
            // The wheel speeds asked for, as the drive computed them before scaling.
            double fastest = 0.0;
            for (const double speed : this->inverse_kinematics(cmd)) {
                fastest = std::max(fastest, std::fabs(speed));
            }
            cappedBy = fastest / this->maxWheelSpeed();
        }
        session_->countDriveCommand(cappedBy, this->maxWheelSpeed());
        return commands;
    }

    // The limit is also what full power means: the simulated motors follow it.
    void set_max_wheel_speed(double radPerSecond) override {
        Base::set_max_wheel_speed(radPerSecond);  // refuses a wrong limit before any change
        for (hal::motor::IMotor* motor : this->motors()) {
            if (auto* simulated = dynamic_cast<SimMotor*>(motor)) {
                simulated->setMaxSpeed(radPerSecond);
            }
        }
    }

private:
    std::shared_ptr<Session> session_;
};

using SimDifferentialDrive = SimDrive<kinematics::DifferentialDrive>;
using SimMecanumDrive = SimDrive<kinematics::MecanumDrive>;

// The drivetrain of the session's robot (a SimDifferentialDrive or SimMecanumDrive, with the
// scene's wheel geometry) over one SimMotor per wheel, limited to `maxWheelSpeed`. Throws
// std::invalid_argument when the scene's robot cannot be driven (a wheel radius of 0).
std::shared_ptr<kinematics::MotorDrive> makeSimDrive(const std::shared_ptr<Session>& session,
                                                     double maxWheelSpeed);

}  // namespace corvel::tools
