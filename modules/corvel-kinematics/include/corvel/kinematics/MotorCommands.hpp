#pragma once

#include <vector>

namespace corvel::kinematics {

// What a kinematics model asks of its motors for one control step.
struct MotorCommands {
    // Target speed of each wheel, rad/s, in the model's wheel order.
    std::vector<double> wheelSpeeds;
    // Whether some wheel would have exceeded the speed limit, so that all were scaled down.
    bool saturated = false;
    // The factor the wheel speeds were scaled by to stay within the limit (1 when not
    // saturated).
    float scale = 1.0F;
};

}  // namespace corvel::kinematics
