#pragma once

namespace corvel::foundation {

// Velocity of a robot chassis in its own body frame: +x forward, +y to the left.
struct ChassisVelocity {
    double vx = 0.0;  // forward speed, m/s
    double vy = 0.0;  // lateral (strafing) speed, m/s
    double wz = 0.0;  // angular velocity, rad/s, counter-clockwise positive

    friend constexpr bool operator==(const ChassisVelocity& a, const ChassisVelocity& b) {
        return a.vx == b.vx && a.vy == b.vy && a.wz == b.wz;
    }
    friend constexpr bool operator!=(const ChassisVelocity& a, const ChassisVelocity& b) {
        return !(a == b);
    }
};

}  // namespace corvel::foundation
