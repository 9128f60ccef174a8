// Arbitrary finite worlds, poses and motor commands, stepped many times as the platform steps
// them (0 < dt <= 0.05 s). Each step must end, within the pass bound, at a finite pose with its
// heading in [-pi, pi] and finite wheel speeds, wheel angles and yaw rate; every simulated
// reading must be 0 to 1023; the pose history must keep its bound.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "FuzzInput.hpp"
#include "corvel/hal/sim/SegmentMotion.hpp"
#include "corvel/hal/sim/SimSensor.hpp"
#include "corvel/hal/sim/SimWorld.hpp"
#include "corvel/hal/sim/TableGeometry.hpp"

namespace sim = corvel::hal::sim;
using corvel::fuzz::FuzzInput;

namespace {

constexpr float kPi = 3.1415927F;

void fail(const char* what, const sim::SimWorld& world) {
    std::fprintf(stderr, "%s: pose (%g, %g, %g)\n", what, static_cast<double>(world.pose.x),
                 static_cast<double>(world.pose.y), static_cast<double>(world.pose.theta));
    std::abort();
}

bool allFinite(const std::array<float, 4>& values) {
    for (const float value : values) {
        if (!std::isfinite(value)) {
            return false;
        }
    }
    return true;
}

sim::Pose pose(FuzzInput& in) { return {in.finiteFloat(), in.finiteFloat(), in.finiteFloat()}; }

sim::SimWorld world(FuzzInput& in) {
    sim::SimWorld w;
    w.bodyWidth = in.finiteFloat();
    w.bodyLength = in.finiteFloat();
    w.pivotX = in.finiteFloat();
    w.pivotY = in.finiteFloat();
    w.wheelRadius = in.finiteFloat();
    w.trackWidth = in.finiteFloat();
    w.wheelbase = in.finiteFloat();
    w.driveMode = static_cast<sim::DriveMode>(in.byte());
    // Motor slots are 0 to 3 in every valid world.
    for (auto& slot : w.diffMotor) slot = in.below(4);
    for (auto& inverted : w.diffInverted) inverted = in.flag();
    for (auto& slot : w.mecanumMotor) slot = in.below(4);
    for (auto& inverted : w.mecanumInverted) inverted = in.flag();
    w.timeConstant = in.finiteFloat();
    w.viscousFriction = in.finiteFloat();
    w.coulombFriction = in.finiteFloat();
    w.table.width = in.finiteFloat();
    w.table.height = in.finiteFloat();
    for (int i = in.below(12); i > 0; --i) {
        w.table.elements.push_back({static_cast<sim::ElementKind>(in.below(3)), in.finiteFloat(),
                                    in.finiteFloat(), in.finiteFloat(), in.finiteFloat(),
                                    in.finiteFloat()});
    }
    for (int i = in.below(4); i > 0; --i) {
        sim::SimSensor sensor;
        const std::uint8_t port = in.below(8);
        sensor.kind = static_cast<sim::SensorKind>(in.below(3));
        sensor.mountX = in.finiteFloat();
        sensor.mountY = in.finiteFloat();
        sensor.mountAngle = in.finiteFloat();
        sensor.maxRange = in.finiteFloat();
        w.sensors[port] = sensor;
    }
    w.pose = pose(in);
    w.pose.theta = sim::wrapAngle(w.pose.theta);  // stored headings are wrapped
    for (auto& speed : w.wheelSpeed) speed = in.finiteFloat();
    w.poseHistoryLimit = in.below(8);
    return w;
}

void checkReadings(const sim::SimWorld& w) {
    for (std::uint8_t port = 0; port < 8; ++port) {
        const auto reading = w.readAnalog(port);
        if (reading && *reading > 1023) {
            fail("reading above 1023", w);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    sim::SimWorld w = world(in);

    // One direct move, to see the pass bound.
    const sim::Pose target = pose(in);
    sim::SegmentStats stats;
    const auto path = sim::simulateSegment(w.pose, target, w, sim::buildObstacles(w.table), &stats);
    if (stats.passes > sim::kMaxSegmentPasses ||
        path.size() > static_cast<std::size_t>(sim::kMaxSegmentPasses)) {
        fail("simulateSegment ran past its pass bound", w);
    }

    for (int steps = 1 + in.below(64); steps > 0; --steps) {
        for (auto& command : w.motorCommand) command = in.finiteFloat();
        const float dt = static_cast<float>(1 + in.byte()) * (0.05F / 256.0F);
        w.step(dt);
        if (!std::isfinite(w.pose.x) || !std::isfinite(w.pose.y) || !std::isfinite(w.pose.theta)) {
            fail("non-finite pose", w);
        }
        if (!allFinite(w.wheelSpeed) || !allFinite(w.wheelAngle) || !std::isfinite(w.yawRate)) {
            fail("non-finite wheel state", w);
        }
        if (w.pose.theta < -kPi || w.pose.theta > kPi) {
            fail("heading outside [-pi, pi]", w);
        }
        if (w.poseHistoryLimit > 0 && w.poseHistory.size() >= 2 * w.poseHistoryLimit) {
            fail("pose history beyond its bound", w);
        }
        checkReadings(w);
    }
    return 0;
}
