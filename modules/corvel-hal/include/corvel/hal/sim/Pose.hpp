#pragma once

// Poses on the simulated table: centimetres, radians counter-clockwise from the table's +x axis.
// Body frame: +x forward along the heading, +y to the left.

namespace corvel::hal::sim {

struct Pose {
    float x = 0.0F;      // cm
    float y = 0.0F;      // cm
    float theta = 0.0F;  // rad, in [-pi, pi] once wrapped
};

// The angle brought into [-pi, pi] (both ends included) by adding or subtracting whole turns
// one at a time. Angles beyond 1024 turns are first reduced by a remainder, so that huge inputs
// end quickly; a non-finite angle has no direction and gives NaN.
float wrapAngle(float angle);

// The pose reached by moving (dx, dy) in `pose`'s body frame and then turning by dtheta.
Pose composePose(const Pose& pose, float dx, float dy, float dtheta);

}  // namespace corvel::hal::sim
