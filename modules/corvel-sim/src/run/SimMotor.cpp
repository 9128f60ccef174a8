#include "SimMotor.hpp"

#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace corvel::tools {
namespace {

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
    if (!std::isfinite(radPerSecond)) {
        throw std::invalid_argument(
            fmt::format("a wheel speed must be finite, got {}", radPerSecond));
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
