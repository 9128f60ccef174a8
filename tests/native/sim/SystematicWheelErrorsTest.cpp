// A differential robot whose wheels differ in diameter and whose effective track is not the
// nominal one: the world moves by the true geometry, while the wheels (and so odometry) keep
// the speeds they were commanded.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <ostream>
#include <string>

#include "corvel/hal/sim/ImperfectionState.hpp"
#include "corvel/hal/sim/Scene.hpp"
#include "corvel/hal/sim/SimWorld.hpp"

namespace sim = corvel::hal::sim;
using sim::Pose;
using sim::SimWorld;

namespace {

constexpr float kDt = 0.02F;
constexpr float kRadius = 0.03F;  // m, nominal
constexpr float kTrack = 0.15F;   // m, nominal

// Wheels that reach their commands within the step, in open space.
std::string sceneWith(float diameterRatio, float trackRatio) {
    return R"({
      "robot": {"width_cm": 16, "length_cm": 20, "wheel_radius_m": 0.03, "track_width_m": 0.15,
                "drive_mode": "differential", "time_constant_s": 0,
                "start_pose": {"x_cm": 0, "y_cm": 0, "theta_rad": 0.3}},
      "table": {"width_cm": 0, "height_cm": 0},
      "imperfections": {"wheels": {"diameter_ratio": )" +
           std::to_string(diameterRatio) + R"(, "track_width_ratio": )" +
           std::to_string(trackRatio) + "}}}";
}

struct GeometryCase {
    float diameterRatio;  // right wheel's true diameter over the left's
    float trackRatio;     // true track over nominal
    float left;           // rad/s commanded
    float right;
};

void PrintTo(const GeometryCase& c, std::ostream* out) {
    *out << "D " << c.diameterRatio << ", Tr " << c.trackRatio << ", wheels " << c.left << ", "
         << c.right;
}

class TrueWheelGeometry : public testing::TestWithParam<GeometryCase> {};

// Each step moves the robot v dt along its heading and turns it by omega dt, with v and omega
// from the wheels' true rims: the mean diameter is the nominal one, so the left rim is
// 2 / (D + 1) of it and the right 2 D / (D + 1), on a track Tr x the nominal one.
TEST_P(TrueWheelGeometry, MovesTheRobotWhileTheWheelsKeepTheirCommands) {
    const GeometryCase& c = GetParam();
    SimWorld world = sim::parseScene(sceneWith(c.diameterRatio, c.trackRatio)).world;
    sim::seedImperfections(world, 1);
    const double D = c.diameterRatio;
    const double left = kRadius * c.left * 2.0 / (D + 1.0);
    const double right = kRadius * c.right * 2.0 * D / (D + 1.0);
    const double v = (left + right) * 0.5;
    const double omega = (right - left) / (kTrack * c.trackRatio);

    world.motorCommand = {c.left, c.right, 0, 0};
    double turned = 0.0;
    for (int i = 0; i < 100; ++i) {
        const Pose before = world.pose;
        world.step(kDt);
        ASSERT_FLOAT_EQ(world.wheelSpeed[0], c.left) << i;
        ASSERT_FLOAT_EQ(world.wheelSpeed[1], c.right) << i;
        // Along the heading the step started with, as far as the true rims roll.
        const double dx = world.pose.x - before.x;
        const double dy = world.pose.y - before.y;
        ASSERT_NEAR(dx * std::cos(before.theta) + dy * std::sin(before.theta), v * 100 * kDt,
                    1e-4 * std::fabs(v) * 100 * kDt + 1e-6)
            << i;
        ASSERT_NEAR(-dx * std::sin(before.theta) + dy * std::cos(before.theta), 0.0, 1e-5) << i;
        turned += sim::wrapAngle(world.pose.theta - before.theta);
    }
    EXPECT_NEAR(world.yawRate, omega, 1e-5 * std::fabs(omega) + 1e-9);
    EXPECT_NEAR(turned, omega * 100 * kDt, 1e-4 * std::fabs(omega) * 100 * kDt + 1e-7);
}

INSTANTIATE_TEST_SUITE_P(
    Geometries, TrueWheelGeometry,
    testing::Values(
        // Equal commands: a curve of curvature 2 (D - 1) / ((D + 1) track Tr), towards the
        // smaller wheel.
        GeometryCase{1.02F, 1.0F, 10, 10}, GeometryCase{0.97F, 1.05F, 8, 8},
        GeometryCase{1.5F, 0.8F, -6, -6},
        // On the spot the rims' mean cancels the diameters out: the turn is the track's alone.
        GeometryCase{1.0F, 1.1F, -5, 5}, GeometryCase{1.3F, 0.9F, 5, -5},
        GeometryCase{1.05F, 0.9F, 4, 9}));

// Without the run's draws the ratios are declared but not applied: equal commands drive
// straight, as the kinematics say.
TEST(TrueWheelGeometry, AppliesOnlyInASeededWorld) {
    SimWorld world = sim::parseScene(sceneWith(1.2F, 1.3F)).world;
    world.motorCommand = {10, 10, 0, 0};
    for (int i = 0; i < 50; ++i) {
        world.step(kDt);
    }
    EXPECT_EQ(world.pose.theta, 0.3F);
    EXPECT_NEAR(std::hypot(world.pose.x, world.pose.y), kRadius * 10 * 100 * kDt * 50, 1e-3);
}

}  // namespace
