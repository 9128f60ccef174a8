#include <cmath>
#include <limits>

#include "corvel/hal/sim/Pose.hpp"

namespace corvel::hal::sim {
namespace {

constexpr float kPi = 3.1415927F;
constexpr float kTwoPi = 6.2831855F;
// Up to 1024 turns, whole turns are removed one at a time, so that the float results are those of
// the repeated addition. Far beyond, the loop would run for a time that grows with the angle, and
// from 2^27 on adding 2 pi no longer changes a float at all: a remainder goes first there.
constexpr float kLoopLimit = 1024.0F * kTwoPi;
constexpr double kTwoPiExact = 6.283185307179586;

}  // namespace

float wrapAngle(float angle) {
    if (!std::isfinite(angle)) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    if (std::fabs(angle) > kLoopLimit) {
        // Exact remainder in double, then the loops below settle any rounding at the ends.
        angle = static_cast<float>(std::remainder(static_cast<double>(angle), kTwoPiExact));
    }
    while (angle > kPi) {
        angle += -kTwoPi;
    }
    while (angle < -kPi) {
        angle += kTwoPi;
    }
    return angle;
}

Pose composePose(const Pose& pose, float dx, float dy, float dtheta) {
    const float c = std::cos(pose.theta);
    const float s = std::sin(pose.theta);
    return {(c * dx + pose.x) - s * dy, (s * dx + pose.y) + c * dy, wrapAngle(pose.theta + dtheta)};
}

}  // namespace corvel::hal::sim
