#pragma once

namespace corvel::hal::motor {

// A motor driving one wheel. Kinematics objects command their motors through this interface;
// who owns a motor is up to the module that creates it.
struct IMotor {
    virtual ~IMotor() = default;

    // Target speed in rad/s; the motor's controller tracks it.
    virtual void setVelocity(double radPerSecond) = 0;
    // Open-loop power, -100 to 100 percent.
    virtual void setPower(int percent) = 0;
    // Measured speed in rad/s.
    virtual double velocity() const = 0;
    // Stops the motor at once.
    virtual void brake() = 0;
};

}  // namespace corvel::hal::motor
