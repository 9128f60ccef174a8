#include "SimMotor.hpp"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace corvel::tools {
namespace {

// A number as Python's repr writes it (1e+20, 2000000.0, inf, nan), so that a refused wheel
// speed reads as Simulation.set_motor_command reports a refused motor command.
std::string pythonRepr(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    std::string text = fmt::format("{}", value);
    if (text.find_first_of(".ei") == std::string::npos) {
        text += ".0";
    }
    return text;
}

void requireSpeed(double maxSpeed) {
    if (!(maxSpeed > 0.0) || !std::isfinite(maxSpeed)) {
        throw std::invalid_argument(fmt::format(
            "the maximum wheel speed must be a positive number of rad/s, got {}", maxSpeed));
    }
}

}  // namespace

SimMotor::SimMotor(std::shared_ptr<Session> session, int wheel, double maxSpeed)
    : session_(std::move(session)), wheel_(wheel), maxSpeed_(maxSpeed) {
    const auto wheels = static_cast<int>(session_->wheelCount());
    if (wheel < 0 || wheel >= wheels) {
        throw std::out_of_range(fmt::format(
            "wheel {} does not exist: the scene's robot has wheels 0 to {}", wheel, wheels - 1));
    }
    requireSpeed(maxSpeed);
}

void SimMotor::setVelocity(double radPerSecond) {
    // Beyond what any motor turns, and beyond what the world's single precision holds (1e39
    // would be stored as infinity and the robot would stand still): refused as a motor command
    // to a slot is.
    if (!(std::fabs(radPerSecond) <= kinematics::kLargestWheelSpeed)) {
        throw std::invalid_argument(
            fmt::format("a motor command must be a finite number of rad/s, at most {:g} either "
                        "way, got {}",
                        kinematics::kLargestWheelSpeed, pythonRepr(radPerSecond)));
    }
    session_->setWheelTarget(wheel_, radPerSecond);
}

void SimMotor::setMaxSpeed(double maxSpeed) {
    requireSpeed(maxSpeed);
    maxSpeed_ = maxSpeed;
}

void SimMotor::setPower(int percent) {
    if (percent < -100 || percent > 100) {
        throw std::invalid_argument(
            fmt::format("power must be -100 to 100 percent, got {}", percent));
    }
    session_->setWheelTarget(wheel_, maxSpeed_ * percent / 100.0);
}

double SimMotor::velocity() const {
    session_->note();
    return session_->state().wheelSpeed[wheel_];
}

void SimMotor::brake() { session_->setWheelTarget(wheel_, 0.0); }

std::shared_ptr<kinematics::MotorDrive> makeSimDrive(const std::shared_ptr<Session>& session,
                                                     double maxWheelSpeed) {
    requireSpeed(maxWheelSpeed);
    const auto& world = session->scene().world;
    if (!(world.wheelRadius > 0.0F)) {
        throw std::invalid_argument(
            "the scene's robot has wheels of radius 0 (robot.wheel_radius_m): a drivetrain "
            "cannot drive it");
    }
    std::vector<std::shared_ptr<hal::motor::IMotor>> motors;
    for (int wheel = 0; wheel < static_cast<int>(session->wheelCount()); ++wheel) {
        motors.push_back(std::make_shared<SimMotor>(session, wheel, maxWheelSpeed));
    }
    const kinematics::WheelGeometry geometry{world.wheelRadius, world.trackWidth, world.wheelbase};
    std::shared_ptr<kinematics::MotorDrive> drive;
    if (world.driveMode == hal::sim::DriveMode::Mecanum) {
        drive = std::make_shared<SimMecanumDrive>(session, std::move(motors), geometry);
    } else {
        drive = std::make_shared<SimDifferentialDrive>(session, std::move(motors), geometry);
    }
    drive->set_max_wheel_speed(maxWheelSpeed);
    return drive;
}

}  // namespace corvel::tools
